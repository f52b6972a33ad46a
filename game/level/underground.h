#pragma once
// A falloff builder of the underground walls: the wall meshes along the land's edge, drawn with
// one falloff texture, rebuilt per 16 x 16-tile region. Its geometry comes later; for now it keeps
// what it was made with, queues the regions tile changes make stale (each once) and records the
// calls the map makes, in order, as text (what the map's tests check).
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "maplib/tile.h"
#include "maplib/tilegrid.h"
#include "util/resourcemanager.h"

class MapLayerManagerComponent;
class Renderer;

class Underground {
public:
    Underground(ResourceHandle texture, float a, float b, float c, float d) : mTexture(texture), mParams{a, b, c, d} {}

    ResourceHandle GetTexture() const { return mTexture; }
    const float* GetParams() const { return mParams; }

    // Builds every region.
    void Attach(MapLayerManagerComponent*, Renderer*, const TileGrid&, const TileGrid*) { mCalls.push_back("Attach"); }
    void BuildAllRegions(Renderer*, const TileGrid&, const TileGrid*) { mCalls.push_back("BuildAllRegions"); }
    // Queues the tile's region unless it waits already.
    void OnTileChanged(int tx, int ty, Tile, Tile, Renderer*, const TileGrid&) {
        const std::pair<int, int> region(tx / TileGrid::kRegionSize, ty / TileGrid::kRegionSize);
        if (std::find(mPending.begin(), mPending.end(), region) == mPending.end()) mPending.push_back(region);
    }
    size_t PendingCount() const { return mPending.size(); }
    // Hands the queued regions over and forgets them.
    std::vector<std::pair<int, int>> TakePendingRegions() { return std::exchange(mPending, {}); }
    void RebuildRegion(int rx, int ry, Renderer*, const TileGrid&, const TileGrid*) {
        mCalls.push_back("RebuildRegion " + std::to_string(rx) + " " + std::to_string(ry));
    }

    const std::vector<std::string>& GetCalls() const { return mCalls; }

private:
    ResourceHandle mTexture;
    float mParams[4];
    std::vector<std::pair<int, int>> mPending;
    std::vector<std::string> mCalls;
};
