#pragma once
// The GroundCreep component: the world's ground creep, one cell per map tile, grown out from the
// creep spawners (GroundCreepEntity) and dying back when they go. At its update interval it lets
// creep spread one ring of cells into land within some spawner's radius and recede one ring where
// no radius reaches, but only in the 16 x 16 regions near players. It answers point queries (the
// pathfinder's and the scripts'), tells spawners near a point to act ("creepactivate"), and saves
// and restores its cells as Base64 text.
//
// It draws as one map render layer in the map's overlay. The render thread never sees the
// component: while the render state is cached (under the simulation lock) the component rebuilds
// the layer regions its steps changed and hands the map's job only its layer handles and its
// tile-layer renderer, which the job co-owns for the frame.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "maplib/tile.h"
#include "mathlib/aabb.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/scenegraphnode.h"
#include "util/hashedstring.h"

class Entity;
class MapComponent;
class MapLayerManagerComponent;
class MapRenderer;
class Renderer;
class TileGrid;

// What the map's overlay job needs to draw the creep in one frame (the layer list in frame
// scratch memory: the job is never destroyed when its frame is not drawn).
struct GroundCreepDraw {
    MapRenderer* renderer = nullptr;
    std::span<const uint32_t> layers;
};

class GroundCreepComponent : public cComponent, public SceneGraphNode {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("GroundCreep");
    static constexpr int kRegionSize = 16;
    static constexpr float kPlayerReachSq = 6400.0f;  // 80 world units around a player
    static constexpr int kPlayerWindow = 20;          // cells searched around a player
    static constexpr uint32_t kMatrixPVW = 0x79A35730;
    static constexpr const char* kEffect = "shaders/creep.qsh";

    GroundCreepComponent();
    ~GroundCreepComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "GroundCreep"; }
    // The creep step, at the update interval (the water renderers advance every tick).
    void Update(float dt) override;
    // Makes the grids and the tile-layer renderer from the world's map and map layer manager.
    void OnEntityAdded() override;

    // --- The node: drawn by the map's overlay job, never culled ---
    int8_t GetSortOrder() const override { return 1; }
    AABB GetBounds(const Matrix4&, const Matrix4&) override {
        return AABB(Vector3(-10000.0f, -10000.0f, -10000.0f), Vector3(10000.0f, 10000.0f, 10000.0f));
    }

    // False without a grid and for a point outside it.
    bool IsOnCreep(const Vector3& point) const;
    // Pushes "creepactivate" to every spawner within its radius + 2 of the point (in 3D).
    void TriggerCreepSpawners(const Vector3& point);
    void CollectTriggeredSpawners(const Vector3& point, std::vector<Entity*>& out) const;
    // Base64 of the cells as 16-bit little-endian values, row by row; empty without a grid.
    std::string GetAsString() const;
    // Before the grids exist the text waits for them.
    void SetFromString(std::string_view text);
    // The next update is a fast step: every active cell takes its target state at once.
    void FastForward() { mElapsed = mUpdateInterval + 1.0f; }
    // Listed without a reference of its own; the destructor releases one reference of each.
    void AddRenderLayer(uint32_t handle) { mRenderLayers.push_back(handle); }
    void SetUpdateInterval(float seconds) { mUpdateInterval = seconds; }
    void SetMaxRadius(float radius) { mMaxRadius = radius; }

    // While the render state is cached: rebuilds the layer regions the creep steps changed since
    // the last frame, and gives the draw what it needs.
    GroundCreepDraw CacheRender();
    // Render thread, from the map's overlay job: the creep layer, in the normal pass only.
    static void Draw(Renderer& renderer, const Matrix4& world, const ViewData& view, const GroundCreepDraw& draw);

    // The parts of a step, and what tests read.
    static int CountNeighbours(const TileGrid& grid, int x, int y, uint8_t value);
    void MarkRegionsNearPlayer(const Vector3& position);
    void Step(bool fast);
    const TileGrid* GetGrid() const { return mCurrent.get(); }
    TileGrid* GetGrid() { return mCurrent.get(); }
    const std::vector<uint8_t>& GetRegionFlags() const { return mRegionFlags; }
    std::vector<uint8_t>& GetRegionFlags() { return mRegionFlags; }
    bool NeedsRebuild() const { return mRebuild != 0; }
    float GetElapsed() const { return mElapsed; }
    float GetMaxRadius() const { return mMaxRadius; }
    const std::vector<uint32_t>& GetRenderLayers() const { return mRenderLayers; }
    const std::shared_ptr<MapRenderer>& GetTileRenderer() const { return mTileRenderer; }

private:
    // The world's one map / map layer manager, or null (reported when there is not exactly one).
    MapComponent* TheMap() const;
    MapLayerManagerComponent* TheLayerManager() const;
    // The cell of a world point, by the map's geometry; false outside the grid.
    bool CellAt(float x, float z, int& tx, int& ty) const;
    void DecodeCells(std::string_view text);
    bool TouchesActiveRegion(int x0, int y0, int x1, int y1) const;
    // Sets the reach bits of the spawners' windows that touch an active region, after clearing
    // only the windows the step before set.
    void MarkReach(const std::vector<cComponent*>* spawners);
    // Lists what a step changes in the region, reading the cells as they were before it.
    void SpreadRegion(int rx, int ry, bool fast, const MapComponent* map);

    struct Window {
        int x0, y0, x1, y1;
    };
    struct Change {
        uint32_t cell;
        Tile value;
    };

    float mElapsed = 0.0f;
    float mMaxRadius = 1.0f;  // set by the scripts, read by nothing
    float mUpdateInterval = 1.0f;
    std::unique_ptr<TileGrid> mCurrent;
    // A step changes few cells: it lists them and writes them after reading the whole grid, in
    // place of building a second one.
    std::vector<Change> mChanges;
    // The cells some spawner's radius reaches, one bit each, and the windows of the last step.
    std::vector<uint64_t> mReach;
    std::vector<Window> mReachWindows;
    std::vector<uint8_t> mRegionFlags;
    std::vector<uint32_t> mRenderLayers;
    std::shared_ptr<MapRenderer> mTileRenderer;
    std::string mPendingText;
    bool mHasPendingText = false;
    uint8_t mRebuild = 0;
};
