#include "game/level/maprenderjob.h"

#include <algorithm>

#include "game/components/groundcreepcomponent.h"
#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/roadmanagercomponent.h"
#include "game/components/wavecomponent.h"
#include "game/level/maprenderer.h"
#include "game/level/underground.h"
#include "game/level/waterfallrenderer.h"
#include "renderlib/gamerenderer.h"

namespace {

constexpr int kConstantMatrixPVW = 8;
constexpr int kConstantGroundColour0 = 12;

}  // namespace

MapRenderJob::MapRenderJob(SceneGraphNode* node, MapComponent& map, Kind kind, const Matrix4& world)
    : RenderJob(node),
      mMap(map),
      mKind(kind),
      mWorld(world),
      mAlwaysDrawWaves(map.GetAlwaysDrawWaves()),
      mWaves(map.GetWaves()),
      mRoads(map.GetRoads()),
      mUndergroundFadeHeight(map.GetUndergroundFadeHeight()) {
    for (int i = 0; i < 3; ++i) std::copy(map.GetOverlayColors()[i], map.GetOverlayColors()[i] + 4, mOverlayColors[i]);
}

void MapRenderJob::Execute(Renderer& renderer, const ViewData& view, const PassData*) {
    const auto* game = dynamic_cast<const GameRenderer*>(&renderer);
    const int pass = game ? game->GetCurrentPass() : GameRenderer::kPassNormal;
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
            if (MapRenderer* ground = mMap.GetGroundRenderer()) {
                renderer.SetBlendMode(BlendMode::Premultiplied);
                ground->DrawGroundLayers(renderer, mWorld, view, mMap.GetRenderLayers(), -1, 1, 1);
                ground->DrawGroundLayers(renderer, mWorld, view, mMap.GetRenderLayers(), -1, 1, 0);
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
    if (mRebuildAllLayers)
        if (MapLayerManagerComponent* layers = mMap.GetLayerManager())
            layers->RebuildAllLayers(&renderer, mMap.GetRenderTileGrid(), &mMap.GetRenderTileDataGrid(),
                                     mMap.GetRenderLayers(), &mMap.GetTileLayerOrder());
    if (!mLayerUpdates.empty()) mMap.ApplyLayerUpdates(mLayerUpdates);
    if (!mFalloffCommands.empty()) mMap.ApplyFalloffCommands(mFalloffCommands);

    MapRenderer* ground = mMap.GetGroundRenderer();
    bool drew = false;
    if (ground)
        for (const auto& builder : mMap.GetFalloffBuilders())
            drew = ground->DrawUnderground(renderer, mWorld, view, builder->GetTexture(), *builder,
                                           mUndergroundFadeHeight, 0) ||
                   drew;
    WaterfallRenderer* waterfalls = mMap.GetWaterfallRenderer();
    renderer.SetBlendMode(BlendMode::Premultiplied);
    const bool anyWaterfall = waterfalls && waterfalls->CollectVisibleWaterfalls(view, mMap.GetRenderLayers());
    renderer.SetBlendMode(BlendMode::Premultiplied);
    if (ground) ground->DrawOceanLayers(view, mMap.GetRenderLayers(), 0);
    if (waterfalls) {
        renderer.SetBlendMode(BlendMode::Premultiplied);
        waterfalls->Render(view);
    }
    if ((anyWaterfall || (drew && mAlwaysDrawWaves)) && mWaves) mWaves->Render(renderer, mWorld, view);
}

void MapRenderJob::DrawOverlay(Renderer& renderer, const ViewData& view) {
    MapRenderer* ground = mMap.GetGroundRenderer();
    if (!ground) return;
    const std::vector<uint32_t>& layers = mMap.GetRenderLayers();
    for (int i = 0; i < 3; ++i) renderer.PushShaderConstantByIndex(kConstantGroundColour0 + i, 4, mOverlayColors[i]);
    ground->PushOverlayLerp(renderer);
    renderer.SetBlendMode(BlendMode::Premultiplied);
    if (mRoads) mRoads->Render(renderer, view, INVALID_RESOURCE_HANDLE, false);
    // The first draw marks where the overlay lies, the second draws elsewhere, the third on top.
    renderer.SetStencilWrite(true);
    renderer.SetStencilWriteMask(2);
    renderer.SetStencilFunc(CompareFunction::Always, 2, 2);
    renderer.SetStencilOp(StencilOperation::Replace, StencilOperation::Replace, StencilOperation::Replace);
    ground->DrawOverlay(renderer, mWorld, view, layers, -1, 1, 1, 0.0f);
    renderer.SetStencilFunc(CompareFunction::NotEqual, 2, 2);
    ground->DrawOverlay(renderer, mWorld, view, layers, -1, 1, 0, 1.0f);
    renderer.SetStencilWrite(false);
    renderer.SetStencilWriteMask(0xFFFFFFFFu);
    ground->DrawOverlay(renderer, mWorld, view, layers, -1, 1, 0, 0.0f);
    renderer.SetStencilFunc(CompareFunction::TestOff, 2, 2);
    GroundCreepComponent::Draw(renderer, mWorld, view, mCreep);
    ground->PopOverlayLerp(renderer);
    for (int i = 2; i >= 0; --i) renderer.PopShaderConstantByIndex(kConstantGroundColour0 + i);
}

void MapSceneNode::CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) {
    mMap.CacheRenderJob(mKind, world, jobs);
}

void MapSceneNode::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                          bool destroyAfter) {
    if (!job) return;
    job->Execute(renderer, view, pass);
    if (destroyAfter) job->~RenderJob();
}
