/*
 * Builds and tears down what the game adds to the base renderer, and passes debug, effect and font
 * calls on to the objects that hold that state. Construction makes only the debug layers and the
 * clock. InitializeOffMainThread creates the resource managers first, then the shared
 * descriptions, renderers and layer resources that depend on them. DestroyResourceManagers lets
 * those dependents go before the base removes the managers. Calls that take a layer number go
 * through GetDebugRenderer, so an index without a layer is ignored.
 */
#include "renderlib/gamerenderer.h"

#include <atomic>

#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/timer.h"
#include "util/hashedstring.h"
#include "util/profiler.h"

namespace {

// One presenter serves the whole program, not one renderer. It is atomic so that one thread may
// register it while another shows a message.
std::atomic<GameRenderer::MessageBoxPresenter> gMessageBoxPresenter{nullptr};

}  // namespace

void GameRenderer::SetMessageBoxPresenter(MessageBoxPresenter presenter) { gMessageBoxPresenter.store(presenter); }

GameRenderer::GameRenderer() : GameRenderer(CreateRenderDevice()) {}

// The matrix sets hold null pair pointers until InitializeMatrixSets runs, so it comes before
// anything can push a set. Only three layer slots are filled; the others stay null, and every user
// of the array has to allow for that.
GameRenderer::GameRenderer(std::unique_ptr<RenderDevice> device) : Renderer(std::move(device)) {
    InitializeMatrixSets();
    mDebugLayers[kWorldDebugLayer] = std::make_unique<DebugLayerRenderer>(this);
    mDebugLayers[kScreenDebugLayer] = std::make_unique<DebugLayerRenderer>(this);
    mDebugLayers[10] = std::make_unique<DebugRenderer>(this);
    InitTimerFrequency();
    GetTimeStamp(mTimerStart);
}

// The release at the start does nothing when DestroyResourceManagers has already run, because that
// left every handle invalid. The device is finished only when this runs on the render thread.
GameRenderer::~GameRenderer() {
    ReleaseSharedDescriptions();
    if (IsRenderThread()) GetDevice().Finish();
    mDebugLayers[kWorldDebugLayer].reset();
    mDebugLayers[kScreenDebugLayer].reset();
    mDebugLayers[10].reset();
    // The batch came from the interface renderer, so the borrowed pointer is cleared before its
    // owner is destroyed.
    SetSpriteBatch(nullptr);
    mUIRenderer.reset();
    mFontRenderer.reset();
}

void GameRenderer::ShowMessageBox(const char* caption, const char* text) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s", text ? text : "");
    // The pointer is loaded once and then both tested and called, so a change by another thread
    // cannot turn it null in between. Unlike the log line, the presenter gets a null text as it
    // is.
    if (MessageBoxPresenter presenter = gMessageBoxPresenter.load()) presenter(caption, text);
}

float GameRenderer::GetTime() const { return GetSecondsSince(mTimerStart); }

void GameRenderer::CreateSharedDescriptions() {
    VertexDescriptionManager* descriptions = GetVertexDescriptionManager();
    if (!descriptions) return;
    // The row number is the SharedDescription value, so the rows must keep the order of that enum.
    // Row 0 takes 12 + 12 + 4 = 28 bytes, row 3 takes 16 + 8 = 24.
    const std::initializer_list<HWVertexDescription::Layout> layouts[kDescriptionCount] = {
        {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3},
         {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 3},
         {VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4}},
        {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3},
         {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2},
         {VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4}},
        {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}},
        {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 4}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}},
    };
    for (int i = 0; i < kDescriptionCount; ++i)
        mSharedDescriptions[static_cast<size_t>(i)] = descriptions->Add(new HWVertexDescription(layouts[i]));
}

void GameRenderer::ReleaseSharedDescriptions() {
    VertexDescriptionManager* descriptions = GetVertexDescriptionManager();
    for (ResourceHandle& handle : mSharedDescriptions) {
        if (descriptions && handle != INVALID_RESOURCE_HANDLE) descriptions->Release(handle);
        // Each handle is cleared even without a manager, which makes a second call harmless and
        // GetSharedDescription answer invalid afterwards.
        handle = INVALID_RESOURCE_HANDLE;
    }
}

bool GameRenderer::InitializeOffMainThread() {
    // On failure nothing below is made, so the font and interface renderers stay null.
    if (!CreateResourceManagers()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "GameRenderer::InitializeOffMainThread failed");
        return false;
    }
    CreateSharedDescriptions();
    mFontRenderer = std::make_unique<BitmapFontRenderer>(*this, mFonts);
    mUIRenderer = std::make_unique<UIRenderer>(*this);
    SetSpriteBatch(mUIRenderer->GetSpriteBatch());
    mUIAnimEffect = mUIRenderer->GetEffect(UIRenderer::kEffectAnim);
    mUIHoloAnimEffect = mUIRenderer->GetEffect(UIRenderer::kEffectAnimHolo);
    for (auto& layer : mDebugLayers)
        if (layer) layer->CreateResources();
    return true;
}

// Everything that holds managed resources gives them back here while the managers still exist, so
// the base call has to stay last. The fonts shut down after both renderers that may draw with
// them.
void GameRenderer::DestroyResourceManagers() {
    ReleaseSharedDescriptions();
    SetSpriteBatch(nullptr);
    mUIAnimEffect = mUIHoloAnimEffect = INVALID_RESOURCE_HANDLE;
    mUIRenderer.reset();
    mFontRenderer.reset();
    for (auto& layer : mDebugLayers)
        if (layer) layer->ReleaseResources();
    mFonts.ShutDown();
    Renderer::DestroyResourceManagers();
}

DebugRenderer* GameRenderer::GetDebugRenderer(int index) {
    if (index < 0 || index >= kDebugLayerCount) return nullptr;
    return mDebugLayers[static_cast<size_t>(index)].get();
}

void GameRenderer::AddDebugText(int layer, const char* text, float x, float y, float z, float size, int32_t anchorX,
                                int32_t anchorY) {
    // Null text is queued as an empty string; for an index without a layer the text is dropped.
    if (DebugRenderer* renderer = GetDebugRenderer(layer))
        renderer->AddString(DebugRenderer::String{text ? text : "", x, y, z, size, anchorX, anchorY});
}

void GameRenderer::AddDebugLine(DebugRenderer* layer, const Vector3& from, const Vector3& to, uint32_t colour) {
    if (layer) layer->AddLine({from.x, from.y, from.z, to.x, to.y, to.z, colour});
}

bool GameRenderer::CacheDebugLayer(int layer, DebugRenderer::Snapshot& snapshot) {
    ProfileScope zone("CacheDebugLayer", __FILE__, __LINE__);
    DebugRenderer* renderer = GetDebugRenderer(layer);
    if (!renderer) return false;
    renderer->TakeSnapshot(snapshot);
    return true;
}

void GameRenderer::ClearDebugLayers() {
    for (int layer = 0; layer < 10; ++layer)
        if (DebugRenderer* renderer = GetDebugRenderer(layer)) renderer->Clear();
}

void GameRenderer::RenderDebugLayer(int layer, const DebugRenderer::Snapshot* snapshot) {
    DebugRenderer* renderer = GetDebugRenderer(layer);
    // Without a snapshot the immediate lines are not drawn either.
    if (!renderer || !snapshot) return;
    // Layer 10 has no matrix set of its number: it draws under the set in use.
    const bool ownSet = layer < kMatrixSetCount;
    // Layer 9 pushes set 9, while layer 10 fails the test 10 < 10. The pop tests the same flag,
    // which keeps the stack balanced.
    if (ownSet) PushMatrixSet(layer);
    renderer->DrawSnapshot(*snapshot);
    renderer->DrawImmediateLines();
    if (ownSet) PopMatrixSet();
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
    // An unknown hash yields kInvalidEffect (-1), which the cast turns into the invalid handle. If
    // execution goes on past the assertion, the pass is left with no default effect.
    const auto h = static_cast<ResourceHandle>(FindEffect(effectHash));
    ORVU_ASSERT(h != INVALID_RESOURCE_HANDLE);
    if (!SetDefaultEffect(pass, static_cast<int32_t>(h)))
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_RENDER, "SetRenderPassDefaultEffect: no render pass %d", pass);
}

// When loading fails, RegisterFont is not reached, so a font registered earlier under the name
// stays in place.
void GameRenderer::LoadFont(const char* file, const char* name, bool option) {
    const ResourceHandle loaded = mFonts.Load(file, true, false);
    if (BitmapFont* font = mFonts.GetResource(loaded)) {
        font->mColourFlag = option;
        mFonts.RegisterFont(file, HashStringNoCase(name));
        // Gives back the reference Load took, leaving the registration's own. It must follow
        // RegisterFont: released earlier, the font could be unloaded before the registration finds
        // it.
        mFonts.Release(loaded);
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to load font: %s (%s)", file, name);
    ORVU_ASSERT(false);
}
