#pragma once
// The scene nodes of the world map and the render job each caches per frame. The map's own node
// (layer 3) draws the ground layers; two more nodes draw what lies under the ground (layer 2:
// the queued region rebuilds, the underground walls, the ocean layers, the waterfalls and the
// waves) and what lies over it (layer 4: the roads, the overlay in three stencilled draws and the
// ground creep). A job copies,
// while the render state is cached, what the render thread may not read from the map itself:
// the frame's world matrix, the overlay colours, the queued region rebuilds, the one-shot
// rebuilds of every layer and of every wall, and the waterfalls' constants and the waves' draw, which scripts and
// updates change beside the drawing.
#include <span>
#include <vector>

#include "game/components/groundcreepcomponent.h"
#include "game/components/mapcomponentbase.h"
#include "game/components/wavecomponent.h"
#include "game/level/maprenderer.h"
#include "game/level/waterfallrenderer.h"
#include "mathlib/aabb.h"
#include "mathlib/matrix.h"
#include "simlib/scenegraphnode.h"

class MapComponent;
class MapLayerManagerComponent;
class RoadManagerComponent;

// Lives in frame scratch memory and is never destroyed when a cached frame is not drawn, so it
// holds nothing that needs destruction: its lists are frame scratch too.
class MapRenderJob : public RenderJob {
public:
    enum Kind : int { kUnderGround = 0, kGround = 1, kOverlay = 2 };
    static constexpr uint32_t kTileScaleConstant = MapRenderer::kTileScaleConstant;
    static constexpr float kTileScale = MapRenderer::kTileScale;

    // Copies the map's state for the frame; the handle and builder lists into frame scratch.
    MapRenderJob(SceneGraphNode* node, MapComponent& map, Kind kind, const Matrix4& world);
    // Draws in the depth pre-pass and the normal pass only.
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

    MapComponent& mMap;
    Kind mKind;
    Matrix4 mWorld;
    float mOverlayColors[3][4];
    MapRenderer* mGround;
    WaterfallRenderer* mWaterfalls;
    // The under-ground job's copies.
    WaterfallConstants mWaterfallConstants;
    WaveDraw mWaveDraw;
    MapLayerManagerComponent* mLayerManager;
    std::span<const uint32_t> mLayers;
    std::span<Underground* const> mBuilders;
    // The under-ground job's share of the frame's work.
    std::span<const PendingRegionUpdate> mLayerUpdates;
    std::span<const FalloffCommand> mFalloffCommands;
    bool mRebuildAllLayers = false;
    bool mRebuildAllWalls = false;
    bool mAlwaysDrawWaves;
    WaveComponent* mWaves;
    RoadManagerComponent* mRoads;
    // The overlay job's creep layer: handles and renderer only, never the component.
    GroundCreepDraw mCreep;
    float mUndergroundFadeHeight;

private:
    void DrawUnderGround(Renderer& renderer, const ViewData& view);
    void DrawOverlay(Renderer& renderer, const ViewData& view);
};

// One of the map's three nodes: it hands collection the map's job of its kind.
class MapSceneNode : public SceneGraphNode {
public:
    MapSceneNode(MapComponent& map, MapRenderJob::Kind kind, int layer) : mMap(map), mKind(kind) { mLayer = layer; }
    bool IsOpaque() const override { return true; }
    // A box larger than any world, so the map is never culled.
    AABB GetBounds(const Matrix4&, const Matrix4&) override {
        return AABB(Vector3(-10000.0f, -10000.0f, -10000.0f), Vector3(10000.0f, 10000.0f, 10000.0f));
    }
    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;
    void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                bool destroyAfter) override;
    MapRenderJob::Kind GetKind() const { return mKind; }

private:
    MapComponent& mMap;
    MapRenderJob::Kind mKind;
};
