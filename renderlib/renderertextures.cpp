// The renderer's texture operations without a device.
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"

// A missing manager is checked before the texture is made, so none is created that could not be
// registered. Data that yields no texture also gives the invalid handle.
ResourceHandle Renderer::CreateTextureFromMemory(uint32_t size, const uint8_t* bytes, const char* name,
                                                 const TextureLoadRequest* request) {
    if (!mTextures) return INVALID_RESOURCE_HANDLE;
    Texture* texture = MakeTextureFromFile(bytes, size, name);
    return texture ? mTextures->AddNamed(texture, name, request) : INVALID_RESOURCE_HANDLE;
}

// An invalid handle is ignored, not stored, so the stage keeps its previous texture; this call
// cannot empty a stage.
void Renderer::SetTexture(int stage, ResourceHandle handle) {
    if (handle == INVALID_RESOURCE_HANDLE || stage < 0 || stage >= kTextureStages) return;
    mStageTextures[stage] = handle;
}

void Renderer::SetTextureFilter(int stage, int magnification, int minification, int mip) {
    if (stage < 0 || stage >= kTextureStages) return;
    mStageFilters[stage] = StageFilter{magnification, minification, mip};
}

ResourceHandle Renderer::GetStageTexture(int stage) const {
    return stage >= 0 && stage < kTextureStages ? mStageTextures[stage] : INVALID_RESOURCE_HANDLE;
}

// A stage outside 0 to kTextureStages - 1 reads as a default StageFilter.
Renderer::StageFilter Renderer::GetStageFilter(int stage) const {
    return stage >= 0 && stage < kTextureStages ? mStageFilters[stage] : StageFilter{};
}
