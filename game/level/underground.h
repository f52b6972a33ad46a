#pragma once
// One falloff builder of the underground walls: the vertical walls, 4 units wide and 8 deep, that
// hang below the edge of the ground where a tile that should show a falloff meets a neighbour that
// needs one. Two tile groups decide where walls go; a falloff layer supplies the wall rectangles
// (one per tile variant) and the textures. Walls are built per 16 x 16-tile region into one static
// buffer per region and falloff layer.
//
// Tile changes arrive on the simulation thread and only queue regions (each once); the map hands
// the queue to its render job, which rebuilds them on the render thread from the render copies.
#include <cfloat>
#include <cstdint>
#include <map>
#include <vector>

#include "maplib/tile.h"
#include "util/resourcemanager.h"

class MapLayerManagerComponent;
class Renderer;
class TileGrid;
class TileGroup;
class Underground;
struct GroundVertex;

// The walls of one region: an always-visible box until walls are first built there, and a buffer
// per falloff layer (by the low 16 bits of its handle).
struct WallRegion {
    float box[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    std::map<uint16_t, ResourceHandle> buffers;
};

// One queued region of one builder, as the map's render job carries it.
struct FalloffCommand {
    Underground* builder;
    Renderer* renderer;
    int32_t rx, ry;
};

class Underground {
public:
    static constexpr int kRegionSize = 16;
    static constexpr float kTileSize = 4.0f;
    static constexpr float kWallDepth = 8.0f;
    static constexpr int kVerticesPerTile = 24;

    // The groups are found by id; a missing one is reported and the builder makes no walls.
    Underground(ResourceHandle falloffLayer, uint32_t shouldHaveGroup, bool shouldHaveValue, uint32_t neighbourGroup,
                bool neighbourValue);
    ~Underground();
    Underground(const Underground&) = delete;
    Underground& operator=(const Underground&) = delete;

    // Takes the layer manager, then builds every region.
    void Attach(MapLayerManagerComponent* layers, Renderer* renderer, const TileGrid& tiles, const TileGrid* data);
    // One wall region per 16 x 16 tiles (records already there are kept), each built afresh.
    void BuildAllRegions(Renderer* renderer, const TileGrid& tiles, const TileGrid* data);
    // Queues the regions whose walls the change can alter, when it can alter any.
    void OnTileChanged(int x, int y, Tile oldTile, Tile newTile, Renderer* renderer, const TileGrid& tiles);
    size_t PendingCount() const { return mPending.size(); }
    // Writes the queued regions to out (room for PendingCount) and empties the queue; answers how
    // many were written.
    size_t TakePendingRegions(FalloffCommand* out);
    void RebuildRegion(int rx, int ry, Renderer* renderer, const TileGrid& tiles, const TileGrid* data);
    // Drops the layer reference the script passed, releases every wall buffer, forgets the regions.
    void Release();
    // The layer manager went first: its handles are gone with it.
    void ForgetLayerManager() { mLayerManager = nullptr; }
    // The handle's layer was destroyed (the handle may name another next).
    void ForgetLayer(ResourceHandle handle) {
        if (mFalloffLayer == handle) mFalloffLayer = INVALID_RESOURCE_HANDLE;
    }

    // The walls one tile gets, appended to out (at most 24 vertices); the rectangle comes from the
    // falloff layer. Answers the number of vertices appended.
    size_t WallsOfTile(int x, int y, const TileGrid& tiles, const TileGrid* data, GroundVertex* out) const;

    ResourceHandle GetFalloffLayer() const { return mFalloffLayer; }
    MapLayerManagerComponent* GetLayerManager() const { return mLayerManager; }
    const std::vector<WallRegion>& GetWallRegions() const { return mRegions; }

private:
    struct PendingRegion {
        Renderer* renderer;
        int32_t rx, ry;
    };
    bool GetsWalls(Tile cell) const;
    bool NeedsWall(const TileGrid& tiles, int x, int y) const;
    bool ChangeMatters(int x, int y, Tile oldTile, Tile newTile, const TileGrid& tiles) const;
    void Queue(int rx, int ry, Renderer* renderer, const TileGrid& tiles);
    void BuildRegion(int rx, int ry, Renderer* renderer, const TileGrid& tiles, const TileGrid* data, bool first,
                     std::vector<GroundVertex>& scratch);

    std::vector<PendingRegion> mPending;
    // One bit per region: whether it waits in mPending (the queue answers at once and stays
    // bounded by the region count when no frame drains it).
    std::vector<bool> mQueued;
    MapLayerManagerComponent* mLayerManager = nullptr;
    Renderer* mRenderer = nullptr;
    ResourceHandle mFalloffLayer;
    std::vector<WallRegion> mRegions;
    int mRegionsAcross = 0;
    const TileGroup* mShouldHaveFalloff = nullptr;
    bool mShouldHaveFalloffValue;
    const TileGroup* mNeighborNeedsFalloff = nullptr;
    bool mNeighborNeedsFalloffValue;
};
