#include "renderlib/gamerenderer.h"

#include "systemlib/logger.h"

bool GameRenderer::InitializeOffMainThread() {
    if (CreateResourceManagers()) return true;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "GameRenderer::InitializeOffMainThread failed");
    return false;
}

void DebugRenderer::AddText(const char* text, float x, float y, float z, float size, int32_t anchorX, int32_t anchorY) {
    mTexts.push_back(Text{text ? text : "", x, y, z, size, anchorX, anchorY});
}

DebugRenderer* GameRenderer::GetDebugRenderer(int index) {
    if (index < 0 || index >= kDebugLayerCount) return nullptr;
    return &mDebugLayers[static_cast<size_t>(index)];
}

int32_t GameRenderer::FindEffect(uint32_t nameHash) const {
    auto found = mEffects.find(nameHash);
    return found == mEffects.end() ? kInvalidEffect : found->second;
}

bool GameRenderer::SetDefaultEffect(int pass, int32_t handle) {
    if (pass < 0 || pass >= kRenderPassCount) return false;
    mDefaultEffects[static_cast<size_t>(pass)] = handle;
    return true;
}

int32_t GameRenderer::GetDefaultEffect(int pass) const {
    if (pass < 0 || pass >= kRenderPassCount) return kInvalidEffect;
    return mDefaultEffects[static_cast<size_t>(pass)];
}
