#pragma once
// The base of the map component: owns the world map's grids (tile types, tile flags, their
// render-thread copies and the node ids), converts world points to tiles (4 world units a tile,
// the grid centred on the origin in the x-z plane), answers the tile queries, keeps which ground
// layer draws which tile type and queues the layer regions a tile change makes stale. The render
// thread reads only the render copies and the lists handed to it.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "game/level/maplayerrenderdata.h"
#include "game/level/underground.h"
#include "maplib/tilegrid.h"
#include "mathlib/aabb.h"
#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/entity.h"

class MapLayerManagerComponent;
class MapPartnerComponent;
class Renderer;

// The map is also its entity's pick interface: it gives the entity its bounds, but the ground is
// never picked.
class MapComponentBase : public cComponent, public RenderBoundsProvider {
public:
    static constexpr float kTileSize = 4.0f;
    // Bits of the tile data cells.
    static constexpr Tile kVariantMask = 0x0F00;
    static constexpr Tile kVisitedBit = 0x1000;

    MapComponentBase();
    ~MapComponentBase() override;

    // Replaces every grid by a new width x height one (every cell 0xFFFF, node ids 0).
    void SetSize(int width, int height);
    int Width() const { return mTileGrid->Width(); }
    int Height() const { return mTileGrid->Height(); }

    // World point (y ignored) -> tile, truncated toward zero, not bounds-checked.
    void GetTileXYAtPoint(float x, float z, int& tx, int& ty) const;
    void GetTileCoordsAtPoint(float x, float z, float& tx, float& ty) const {
        int ix = 0, iy = 0;
        GetTileXYAtPoint(x, z, ix, iy);
        tx = static_cast<float>(ix);
        ty = static_cast<float>(iy);
    }
    static bool IsLandTile(Tile tile);
    static bool IsOceanTile(Tile tile);
    // The tile type; the tile groups' invalid tile outside the grid.
    Tile GetTile(int tx, int ty) const;
    Tile GetTileAtPoint(float x, float z) const;
    // The centre of the tile; false outside the grid.
    bool GetTileCenterPoint(int tx, int ty, float& x, float& z) const;
    uint16_t GetNodeIdAtPoint(float x, float z) const;
    void SetTileNodeId(int tx, int ty, uint16_t id);
    void VisitTile(int tx, int ty);
    void ResetVisited();
    bool TileVisited(int tx, int ty) const;
    // Share (0-1) of ocean or land tiles in the square of tiles around the point; radius in world
    // units.
    float CalcPercentOceanTilesAtPoint(float x, float z, int radius) const;
    float CalcPercentLandTilesAtPoint(float x, float z, int radius) const;

    // Whether the point shows ground: on a land tile, or on another tile close enough to its land
    // neighbours (quarter-tile strips along land sides, and the corners between them).
    bool IsVisualGroundAtPoint(float x, float z) const;
    // The same answer, logging the point's place in its tile, its land mask and the test that
    // held.
    bool IsVisualGroundAtPointDebug(float x, float z) const;
    // Whether the point lies off valid ground: outside the grid, or on an invalid tile unless
    // close enough to valid neighbours by the same rule.
    bool IsNotValidGroundAtPoint(float x, float z) const;

    // The layer drawing the tile type, or null.
    MapLayerRenderData* GetLayerRenderData(Tile tile) const;
    // Queues the regions of the old and new type's layers at the tile and of its neighbours'
    // layers (once per region and layer).
    void OnTileChanged(Tile oldTile, Tile newTile, int tx, int ty);

    // Simulation side, while the render state is cached: refresh the render copies when stale
    // (made again at the grid's size after SetSize), and take the queued region rebuilds into
    // frame scratch memory. Without scratch memory the queue waits for the next frame.
    void RefreshRenderCopies();
    std::span<PendingRegionUpdate> TakePendingLayerUpdates();
    // Render thread: rebuild the taken regions from the render copies; a layer released since is
    // skipped.
    void ApplyLayerUpdates(std::span<const PendingRegionUpdate> updates);
    // Simulation side: the regions every falloff builder queued, builder by builder, in frame
    // scratch memory; their queues are emptied.
    std::span<FalloffCommand> CollectFalloffCommands();
    // Render thread: rebuilds them from the render copies.
    void ApplyFalloffCommands(std::span<const FalloffCommand> commands);

    // The layer manager released the handle's last outside reference: it may name another layer
    // next, so the map forgets it everywhere.
    void OnLayerReleased(ResourceHandle handle);
    // A component the map points into went first.
    virtual void OnPartnerGone(MapPartnerComponent* partner);
    const std::vector<std::unique_ptr<Underground>>& GetFalloffBuilders() const { return mFalloffBuilders; }

    // Up to count tile centres (world x, z) inside the polygon (world x, z) and within 20 tiles
    // of the centre, on valid, unreserved tiles, in random order.
    std::vector<Vector2> GetRandomPointsForSite(Vector2 centre, std::span<const Vector2> polygon, int count) const;
    // Writes id into the node-id cells of the land tiles inside the polygon (its vertices pushed
    // out by offset) within radius tiles of the centre (20 when radius is not above 0); answers
    // how many cells changed.
    int RepopulateNodeIdTileMap(uint16_t id, Vector2 centre, std::span<const Vector2> polygon, float radius,
                                float offset);

    // The map's size in world units.
    void GetWorldSize(float& w, float& h) const {
        w = static_cast<float>(Width()) * kTileSize;
        h = static_cast<float>(Height()) * kTileSize;
    }
    // The centre of the tile under the point; false outside the grid.
    bool GetTileCenterPointAtPoint(float x, float z, float& cx, float& cz) const {
        int tx = 0, ty = 0;
        GetTileXYAtPoint(x, z, tx, ty);
        return GetTileCenterPoint(tx, ty, cx, cz);
    }

    void AddRenderLayer(uint32_t handle) { mRenderLayers.push_back(handle); }
    const std::vector<uint32_t>& GetRenderLayers() const { return mRenderLayers; }
    const std::map<Tile, uint32_t>& GetTileLayers() const { return mTileLayers; }
    const LayerOrderMap& GetTileLayerOrder() const { return mTileLayerOrder; }
    const std::vector<PendingRegionUpdate>& GetPendingLayerUpdates() const { return mPendingLayerUpdates; }
    bool IsRenderCopyDirty() const { return mRenderCopyDirty; }
    // The next render-state copy copies the grids (the minimap asks when it is made).
    void MarkRenderCopyDirty() { mRenderCopyDirty = true; }

    TileGrid& GetTileGrid() { return *mTileGrid; }
    TileGrid& GetTileDataGrid() { return *mTileDataGrid; }
    TileGrid& GetNodeIdTileMap() { return *mNodeIdTileMap; }
    const TileGrid& GetRenderTileGrid() const { return *mRenderTileGrid; }
    const TileGrid& GetRenderTileDataGrid() const { return *mRenderTileDataGrid; }
    MapLayerManagerComponent* GetLayerManager() const { return mLayerManager; }

    // The pick interface. The box spans the grid in world units at ground height; a hit would make
    // the world the entity under every click on bare ground, so there is none.
    bool HitTest(bool, const Vector2&, Vector3&) override { return false; }
    void GetBounds(AABB& out) override { out = mBounds; }
    float GetBoundingRadius() override { return mBoundingRadius; }

    // The renderer the queued rebuilds and the layers use (the game's; tests set their own).
    void SetRenderer(Renderer* renderer) { mRenderer = renderer; }
    Renderer* GetRenderer() const { return mRenderer; }

protected:
    void QueueLayerRegions(int tx, int ty, Tile tile);
    float ShareOfTiles(float x, float z, int radius, bool ocean) const;
    bool VisualGround(float x, float z, bool logTests) const;
    // Whether a point at (fx, fy) inside a tile counts as having a property its neighbours in mask
    // have: the name of the first edge or corner test that holds, or null.
    static const char* CountsByNeighbours(uint8_t mask, float fx, float fy);
    // The point's tile and its position inside it (0 to 1 inside the grid).
    void TileAndFraction(float x, float z, int& tx, int& ty, float& fx, float& fy) const;

    bool mRenderCopyDirty = false;
    std::vector<PendingRegionUpdate> mPendingLayerUpdates;
    // Per tile type, one bit per region: whether it waits in mPending (each region is queued at
    // most once per layer, answered at once, and the queue stays bounded without frames).
    std::map<Tile, std::vector<bool>> mQueuedRegions;
    std::vector<RegionCoord> mRegionScratch;
    float mBoundingRadius = 0.0f;
    AABB mBounds;
    std::unique_ptr<TileGrid> mTileGrid;
    std::unique_ptr<TileGrid> mTileDataGrid;
    std::unique_ptr<TileGrid> mRenderTileGrid;
    std::unique_ptr<TileGrid> mRenderTileDataGrid;
    std::unique_ptr<TileGrid> mNodeIdTileMap;
    MapLayerManagerComponent* mLayerManager = nullptr;
    std::vector<uint32_t> mRenderLayers;
    std::map<Tile, uint32_t> mTileLayers;
    LayerOrderMap mTileLayerOrder;
    std::vector<std::unique_ptr<Underground>> mFalloffBuilders;
    Renderer* mRenderer = nullptr;
};
