#include "renderlib/gamerenderer.h"

#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"
#include "util/profiler.h"

GameRenderer::GameRenderer() : GameRenderer(CreateRenderDevice()) {}

GameRenderer::GameRenderer(std::unique_ptr<RenderDevice> device) : Renderer(std::move(device)) {
    mDebugLayers[kWorldDebugLayer] = std::make_unique<DebugLayerRenderer>(this);
    mDebugLayers[kScreenDebugLayer] = std::make_unique<DebugLayerRenderer>(this);
    mDebugLayers[10] = std::make_unique<DebugRenderer>(this);
}

bool GameRenderer::InitializeOffMainThread() {
    if (!CreateResourceManagers()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "GameRenderer::InitializeOffMainThread failed");
        return false;
    }
    mFontRenderer = std::make_unique<BitmapFontRenderer>(*this, mFonts);
    mUIRenderer = std::make_unique<UIRenderer>(*this);
    SetSpriteBatch(mUIRenderer->GetSpriteBatch());
    mUIAnimEffect = mUIRenderer->GetEffect(UIRenderer::kEffectAnim);
    mUIHoloAnimEffect = mUIRenderer->GetEffect(UIRenderer::kEffectAnimHolo);
    for (auto& layer : mDebugLayers)
        if (layer) layer->CreateResources();
    CreateParticleLayouts();
    return true;
}

void GameRenderer::CreateParticleLayouts() {
    VertexDescriptionManager* layouts = GetVertexDescriptionManager();
    if (!layouts) return;
    for (int texcoords : {2, 3}) {
        auto* layout = new HWVertexDescription;
        layout->AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3);
        layout->AddElement(VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, texcoords);
        layout->AddElement(VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4);
        (texcoords == 2 ? mParticleLayout : mVFXLayout) = layouts->Add(layout);
    }
}

void GameRenderer::DestroyResourceManagers() {
    SetSpriteBatch(nullptr);
    mUIAnimEffect = mUIHoloAnimEffect = INVALID_RESOURCE_HANDLE;
    mParticleLayout = mVFXLayout = INVALID_RESOURCE_HANDLE;
    mUIRenderer.reset();
    mFontRenderer.reset();
    for (auto& layer : mDebugLayers)
        if (layer) layer->ReleaseResources();
    Renderer::DestroyResourceManagers();
}

DebugRenderer* GameRenderer::GetDebugRenderer(int index) {
    if (index < 0 || index >= kDebugLayerCount) return nullptr;
    return mDebugLayers[static_cast<size_t>(index)].get();
}

void GameRenderer::AddDebugText(int layer, const char* text, float x, float y, float z, float size, int32_t anchorX,
                                int32_t anchorY) {
    if (DebugRenderer* renderer = GetDebugRenderer(layer))
        renderer->AddString(DebugRenderer::String{text ? text : "", x, y, z, size, anchorX, anchorY});
}

std::unique_ptr<DebugRenderer::Snapshot> GameRenderer::CacheDebugLayer(int layer) {
    ProfileScope zone("CacheDebugLayer", __FILE__, __LINE__);
    DebugRenderer* renderer = GetDebugRenderer(layer);
    return renderer ? renderer->CacheSnapshot() : nullptr;
}

void GameRenderer::ClearDebugLayers() {
    for (int layer = 0; layer < 10; ++layer)
        if (DebugRenderer* renderer = GetDebugRenderer(layer)) renderer->Clear();
}

void GameRenderer::RenderDebugLayer(int layer, const DebugRenderer::Snapshot* snapshot) {
    DebugRenderer* renderer = GetDebugRenderer(layer);
    if (!renderer || !snapshot) return;
    renderer->DrawSnapshot(*snapshot);
    renderer->DrawImmediateLines();
}

void GameRenderer::ClearImmediateDebugLines(int layer) {
    if (DebugRenderer* renderer = GetDebugRenderer(layer)) renderer->ClearImmediateLines();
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

void GameRenderer::SetRenderPassDefaultEffect(int pass, uint32_t effectHash) {
    const auto h = static_cast<ResourceHandle>(FindEffect(effectHash));
    ORVU_ASSERT(h != INVALID_RESOURCE_HANDLE);
    if (!SetDefaultEffect(pass, static_cast<int32_t>(h)))
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_RENDER, "SetRenderPassDefaultEffect: no render pass %d", pass);
}

void GameRenderer::LoadFont(const char* file, const char* name, bool option) {
    const ResourceHandle loaded = mFonts.Load(file, true, false);
    if (BitmapFont* font = mFonts.GetResource(loaded)) {
        font->mColourFlag = option;
        mFonts.RegisterFont(file, HashStringNoCase(name));
        mFonts.Release(loaded);
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to load font: %s (%s)", file, name);
    ORVU_ASSERT(false);
}
