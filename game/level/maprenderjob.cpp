/*
 * Draws the world map in three parts, each from a job that holds a frame's copy of the map state
 * it needs. A scene node asks the map for the job of its kind, and later runs that job and may
 * destroy it. Execution sets the shared matrix, tile scale and blend mode, then branches by kind
 * to what lies under the ground, the ground itself or the overlay. Constants are pushed and popped
 * in matching pairs, so the renderer's stacks are level again when a job ends. Queued map rebuilds
 * also run here, ahead of the under-ground drawing that shows them.
 */
#include "game/level/maprenderjob.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "game/components/groundcreepcomponent.h"
#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/roadmanagercomponent.h"
#include "game/components/wavecomponent.h"
#include "game/level/maprenderer.h"
#include "game/level/underground.h"
#include "game/level/waterfallrenderer.h"
#include "gamelib/framescratch.h"
#include "renderlib/gamerenderer.h"

namespace {

constexpr int kConstantMatrixPVW = 8;
// First of three consecutive indices, 12 to 14, one per overlay colour; 15 is already the map
// renderer's fade constant.
constexpr int kConstantGroundColour0 = 12;

}  // namespace

namespace {

// For a pointer T the source holds smart pointers, and the copy takes their raw pointers without
// ownership, so the pointees must outlive the frame's drawing.
template <class T, class Source>
std::span<const T> CopyToScratch(const Source& source) {
    std::span<T> copy = FrameScratchArray<T>(source.size());
    for (size_t i = 0; i < copy.size(); ++i) {
        if constexpr (std::is_pointer_v<T>)
            copy[i] = source[i].get();
        else
            copy[i] = source[i];
    }
    return copy;
}

}  // namespace

// The rebuild flags, update lists and creep draw are not filled here; a job left as constructed
// rebuilds nothing.
MapRenderJob::MapRenderJob(SceneGraphNode* node, MapComponent& map, Kind kind, const Matrix4& world)
    : RenderJob(node),
      mMap(map),
      mKind(kind),
      mWorld(world),
      mGround(map.GetGroundRenderer()),
      mWaterfalls(map.GetWaterfallRenderer()),
      mLayerManager(map.GetLayerManager()),
      mLayers(CopyToScratch<uint32_t>(map.GetRenderLayers())),
      mBuilders(CopyToScratch<Underground*>(map.GetFalloffBuilders())),
      mAlwaysDrawWaves(map.GetAlwaysDrawWaves()),
      mWaves(map.GetWaves()),
      mRoads(map.GetRoads()),
      mUndergroundFadeHeight(map.GetUndergroundFadeHeight()) {
    for (int i = 0; i < 3; ++i) std::copy(map.GetOverlayColors()[i], map.GetOverlayColors()[i] + 4, mOverlayColors[i]);
    // The waterfall constants and wave draw are read by the under-ground path alone, so other
    // kinds leave them at their defaults.
    if (kind != kUnderGround) return;
    if (mWaterfalls) mWaterfallConstants = mWaterfalls->CacheConstants();
    if (mWaves) mWaveDraw = mWaves->CacheForRender();
}

void MapRenderJob::Execute(Renderer& renderer, const ViewData& view, const PassData*) {
    const auto* game = dynamic_cast<const GameRenderer*>(&renderer);
    const int pass = game ? game->GetCurrentPass() : GameRenderer::kPassNormal;
    // Leaves before anything is pushed, so a skipped pass needs no pops. A renderer that is not a
    // game renderer counts as being in the normal pass.
    if (pass != GameRenderer::kPassZPrepass && pass != GameRenderer::kPassNormal) return;

    renderer.PushShaderConstantMatrixByIndex(kConstantMatrixPVW, view.mProjection * view.mView * mWorld);
    const float scale = kTileScale;
    renderer.PushShaderConstant(kTileScaleConstant, 1, &scale);
    renderer.SetBlendMode(BlendMode::Premultiplied);
    switch (mKind) {
        case kUnderGround:
            DrawUnderGround(renderer, view);
            break;
        case kGround:
            if (mGround) {
                renderer.SetBlendMode(BlendMode::Premultiplied);
                // Whole tiles go first, then the blended edge pieces over them.
                mGround->DrawGroundLayers(renderer, mWorld, view, mLayers, INVALID_RESOURCE_HANDLE, true, true);
                mGround->DrawGroundLayers(renderer, mWorld, view, mLayers, INVALID_RESOURCE_HANDLE, true, false);
            }
            break;
        case kOverlay:
            DrawOverlay(renderer, view);
            break;
    }
    renderer.PopShaderConstant(kTileScaleConstant);
    renderer.PopShaderConstantByIndex(kConstantMatrixPVW);
}

void MapRenderJob::DrawUnderGround(Renderer& renderer, const ViewData& view) {
    // The frame's rebuilds run in the first pass that draws the job; the later passes of the same
    // frame draw what they built.
    if (std::exchange(mRebuildAllLayers, false) && mLayerManager)
        mLayerManager->RebuildAllLayers(&renderer, mMap.GetRenderTileGrid(), &mMap.GetRenderTileDataGrid(),
                                        {mLayers.begin(), mLayers.end()}, &mMap.GetTileLayerOrder());
    // The exchange empties the list before the map applies it, so a second pass finds nothing to
    // do. Single-region updates follow the full layer rebuild, and falloff commands follow the
    // full wall rebuild.
    if (!mLayerUpdates.empty()) mMap.ApplyLayerUpdates(std::exchange(mLayerUpdates, {}));
    if (std::exchange(mRebuildAllWalls, false)) mMap.RebuildFalloff(mBuilders);
    if (!mFalloffCommands.empty()) mMap.ApplyFalloffCommands(std::exchange(mFalloffCommands, {}));

    bool drew = false;
    // The draw call stands left of the "or" so that it runs for each builder; with the flag first,
    // one drawn wall would short-circuit the remaining builders.
    if (mGround)
        for (const Underground* builder : mBuilders)
            drew = mGround->DrawUnderground(renderer, mWorld, view, builder->GetFalloffLayer(),
                                            builder->GetWallRegions(), mUndergroundFadeHeight) ||
                   drew;
    renderer.SetBlendMode(BlendMode::Premultiplied);
    const bool anyWaterfall = mWaterfalls && mWaterfalls->CollectVisibleWaterfalls(view, mLayers);
    renderer.SetBlendMode(BlendMode::Premultiplied);
    if (mGround) mGround->DrawOceanLayers(renderer, view, mLayers, false);
    if (mWaterfalls) {
        renderer.SetBlendMode(BlendMode::Premultiplied);
        mWaterfalls->Render(view, mWaterfallConstants);
    }
    // Waves need a visible waterfall, or drawn walls together with the always-draw setting: walls
    // drawn, no waterfall and the setting off gives no waves.
    if ((anyWaterfall || (drew && mAlwaysDrawWaves)) && mWaves) mWaves->Render(renderer, mWorld, view, mWaveDraw);
}

void MapRenderJob::DrawOverlay(Renderer& renderer, const ViewData& view) {
    // Without a ground renderer the roads and the creep are skipped too.
    if (!mGround) return;
    for (int i = 0; i < 3; ++i) renderer.PushShaderConstantByIndex(kConstantGroundColour0 + i, 4, mOverlayColors[i]);
    mGround->PushOverlayLerp(renderer);
    renderer.SetBlendMode(BlendMode::Premultiplied);
    if (mRoads) mRoads->RenderImmediate(renderer, mWorld, view);
    // The first draw marks where the overlay lies, the second draws elsewhere, the third on top.
    const ResourceHandle effect = INVALID_RESOURCE_HANDLE;
    renderer.SetStencilWrite(true);
    // Limits writes to the bit of value 2, keeping other marks: a stencil value of 1 becomes 3.
    renderer.SetStencilWriteMask(2);
    renderer.SetStencilFunc(CompareFunction::Always, 2, 2);
    renderer.SetStencilOp(StencilOperation::Replace, StencilOperation::Replace, StencilOperation::Replace);
    mGround->DrawOverlay(renderer, mWorld, view, mLayers, effect, true, true, 0.0f);
    // Passes where that bit is still clear: a stored 1 gives 1 & 2 = 0 and draws, a stored 3 gives
    // 2 and is rejected.
    renderer.SetStencilFunc(CompareFunction::NotEqual, 2, 2);
    mGround->DrawOverlay(renderer, mWorld, view, mLayers, effect, true, false, 1.0f);
    renderer.SetStencilWrite(false);
    // Reopens all bits, or later stencil writes would stay confined to this one.
    renderer.SetStencilWriteMask(0xFFFFFFFFu);
    mGround->DrawOverlay(renderer, mWorld, view, mLayers, effect, true, false, 0.0f);
    renderer.SetStencilFunc(CompareFunction::TestOff, 2, 2);
    GroundCreepComponent::Draw(renderer, mWorld, view, mCreep);
    mGround->PopOverlayLerp(renderer);
    for (int i = 2; i >= 0; --i) renderer.PopShaderConstantByIndex(kConstantGroundColour0 + i);
}

void MapSceneNode::CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) {
    mMap.CacheRenderJob(mKind, world, jobs);
}

void MapSceneNode::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                          bool destroyAfter) {
    if (!job) return;
    job->Execute(renderer, view, pass);
    // Runs the destructor without freeing, because the job lives in frame scratch; the pointer
    // must not be used afterwards.
    if (destroyAfter) job->~RenderJob();
}
