/*
 * Builds the wall geometry below ground edges and keeps it in step with tile edits. Attach starts
 * a full build, in which each region gathers the vertices of its tiles into a scratch array and
 * turns them into one static buffer. Later edits go through OnTileChanged, which only queues
 * regions; the queue is taken with TakePendingRegions, and RebuildRegion then does the work for
 * each entry. The pending list and its per-region flags describe the same queue and must change
 * together. Release returns the buffers and the layer reference, and the destructor calls it.
 */
#include "game/level/underground.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/maplayerrenderdata.h"
#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "renderlib/renderer.h"
#include "systemlib/assert.h"

namespace {

// The worst case is 16 * 16 tiles with four walls of six vertices each, 6144 in all. WallsOfTile
// writes without a bounds check and relies on this size.
constexpr int kScratchVertices = Underground::kRegionSize * Underground::kRegionSize * Underground::kVerticesPerTile;

// Rounds up so that a partial last region counts: 40 tiles / 16 = 2.5 gives 3 regions.
int WallRegionsAlong(int tiles) {
    return static_cast<int>(std::ceil(static_cast<float>(tiles) / static_cast<float>(Underground::kRegionSize)));
}

// World origin of tile (0, 0) along one axis of a grid of that many tiles.
float WallOrigin(int tiles) { return static_cast<float>(tiles) * -0.5f * Underground::kTileSize - 2.0f; }

// Uses floor because integer division would turn -1 / 16 into 0. Here -1 lands in region -1, so a
// tile at the map's edge sees a different region beyond it, which Queue then rejects.
int WallRegionOf(int coordinate) {
    return static_cast<int>(std::floor(static_cast<float>(coordinate) / Underground::kRegionSize));
}

}  // namespace

Underground::Underground(ResourceHandle falloffLayer, uint32_t shouldHaveGroup, bool shouldHaveValue,
                         uint32_t neighbourGroup, bool neighbourValue)
    : mFalloffLayer(falloffLayer),
      mShouldHaveFalloffValue(shouldHaveValue),
      mNeighborNeedsFalloffValue(neighbourValue) {
    // Without a tile group manager both groups stay null, and GetsWalls and NeedsWall then answer
    // false for any tile.
    const TileGroupManager* groups = TileGroupManager::Exists() ? &GetTileGroupManager() : nullptr;
    mShouldHaveFalloff = groups ? groups->FindGroup(shouldHaveGroup) : nullptr;
    ORVU_ASSERT_TEXT(mShouldHaveFalloff, "mShouldHaveFalloff != NULL && \"Could not find tile group\"");
    mNeighborNeedsFalloff = groups ? groups->FindGroup(neighbourGroup) : nullptr;
    ORVU_ASSERT_TEXT(mNeighborNeedsFalloff, "mNeighborNeedsFalloff != NULL && \"Could not find tile group\"");
}

Underground::~Underground() { Release(); }

void Underground::Attach(MapLayerManagerComponent* layers, Renderer* renderer, const TileGrid& tiles,
                         const TileGrid* data) {
    // The manager must be set before the build, since WallsOfTile takes its rectangles from it and
    // yields no walls without it.
    mLayerManager = layers;
    BuildAllRegions(renderer, tiles, data);
}

// The flag can invert the test: with mShouldHaveFalloffValue false, a tile qualifies when it is
// not in the group.
bool Underground::GetsWalls(Tile cell) const {
    return mShouldHaveFalloff && mShouldHaveFalloff->Contains(cell) == mShouldHaveFalloffValue;
}

// Positions outside the grid need no wall, so the outer border of the map gets none. IsInside also
// has to come before At.
bool Underground::NeedsWall(const TileGrid& tiles, int x, int y) const {
    return mNeighborNeedsFalloff && tiles.IsInside(x, y) &&
           mNeighborNeedsFalloff->Contains(tiles.At(x, y)) == mNeighborNeedsFalloffValue;
}

// The wall belongs to the tile that passes GetsWalls, not to the neighbour that calls for it. Each
// matching side adds six vertices, so a tile with two such neighbours returns 12.
size_t Underground::WallsOfTile(int x, int y, const TileGrid& tiles, const TileGrid* data, GroundVertex* out) const {
    if (!mNeighborNeedsFalloff || !GetsWalls(tiles.At(x, y))) return 0;
    const MapLayerRenderData* layer = mLayerManager ? mLayerManager->GetLayer(mFalloffLayer) : nullptr;
    if (!layer || layer->GetShapeCount() == 0) return 0;
    // The variant comes from the data grid where it covers the tile, otherwise from the tile
    // itself.
    const Tile variantCell = data && data->IsInside(x, y) ? data->At(x, y) : tiles.At(x, y);
    // Bits 8 to 11 select the shape list, wrapped to the number available: a cell of 0x0700 with 3
    // shapes gives 7 % 3 = 1.
    const int list = ((variantCell >> 8) & 0xF) % layer->GetShapeCount();
    const std::vector<AtlasElement>& shapes = layer->GetShape(list);
    if (shapes.empty()) return 0;
    const AtlasElement& r = shapes.front();

    // Tiles are centred on multiples of 4: with 256 tiles the origin is -512 - 2 = -514, so tile
    // 128 spans -2 to 2.
    const float xl = WallOrigin(tiles.Width()) + kTileSize * x, xr = xl + kTileSize;
    const float z0 = WallOrigin(tiles.Height()) + kTileSize * y, z1 = z0 + kTileSize;
    const float top = 0.0f, bottom = -kWallDepth;
    struct Corner {
        float x, y, z, u, v;
    };
    // Each side turns the same way around the tile; v runs from the bottom (v1) to the top (v2).
    const struct {
        // The offset to the neighbour that decides whether this side gets a wall.
        int dx, dy;
        Corner c[6];
    } sides[4] = {
        {1, 0, {{xr, top, z0, r.u1, r.v2}, {xr, top, z1, r.u2, r.v2}, {xr, bottom, z1, r.u2, r.v1},
                {xr, top, z0, r.u1, r.v2}, {xr, bottom, z1, r.u2, r.v1}, {xr, bottom, z0, r.u1, r.v1}}},
        {-1, 0, {{xl, bottom, z1, r.u1, r.v1}, {xl, top, z1, r.u1, r.v2}, {xl, top, z0, r.u2, r.v2},
                 {xl, bottom, z0, r.u2, r.v1}, {xl, bottom, z1, r.u1, r.v1}, {xl, top, z0, r.u2, r.v2}}},
        {0, -1, {{xl, top, z0, r.u1, r.v2}, {xr, top, z0, r.u2, r.v2}, {xr, bottom, z0, r.u2, r.v1},
                 {xl, top, z0, r.u1, r.v2}, {xr, bottom, z0, r.u2, r.v1}, {xl, bottom, z0, r.u1, r.v1}}},
        {0, 1, {{xr, bottom, z1, r.u1, r.v1}, {xr, top, z1, r.u1, r.v2}, {xl, top, z1, r.u2, r.v2},
                {xl, bottom, z1, r.u2, r.v1}, {xr, bottom, z1, r.u1, r.v1}, {xl, top, z1, r.u2, r.v2}}},
    };
    size_t n = 0;
    for (const auto& side : sides) {
        if (!NeedsWall(tiles, x + side.dx, y + side.dy)) continue;
        for (const Corner& c : side.c) out[n++] = GroundVertex{c.x, c.y, c.z, {0.0f, 0.0f, 0.0f}, c.u, c.v, 0.0f, 0.0f};
    }
    return n;
}

// Replaces one region's buffer for the current falloff layer. A region left without walls loses
// its old buffer and gets no new one, so removed walls disappear. The first flag only decides
// whether the region's box is written.
void Underground::BuildRegion(int rx, int ry, Renderer* renderer, const TileGrid& tiles, const TileGrid* data,
                              bool first, std::vector<GroundVertex>& scratch) {
    // RebuildRegion passes ry without an upper check, so this test is what stops a row past the
    // end.
    const size_t index = static_cast<size_t>(rx + ry * mRegionsAcross);
    if (index >= mRegions.size()) return;
    WallRegion& region = mRegions[index];
    const uint16_t key = static_cast<uint16_t>(mFalloffLayer & 0xFFFF);
    auto release = [&] {
        auto found = region.buffers.find(key);
        if (found == region.buffers.end()) return;
        if (renderer) renderer->ReleaseVertexBuffer(found->second);
        // Erasing the entry along with its buffer keeps Release from freeing the same handle
        // again.
        region.buffers.erase(found);
    };
    // A first build replaces an earlier one too: building all regions twice keeps one buffer.
    release();

    const int x0 = rx * kRegionSize, y0 = ry * kRegionSize;
    // The last region is cut at the grid's edge: with 40 tiles across, region 2 covers 32 to 39.
    const int x1 = std::min(x0 + kRegionSize, tiles.Width()), y1 = std::min(y0 + kRegionSize, tiles.Height());
    size_t count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) count += WallsOfTile(x, y, tiles, data, scratch.data() + count);
    if (count == 0 || !renderer) return;

    if (first) {
        const float span = kTileSize * kRegionSize;
        const float ox = WallOrigin(tiles.Width()), oz = WallOrigin(tiles.Height());
        const float box[6] = {ox + span * rx - 2.0f, 0.0f, oz + span * ry - 2.0f,
                              ox + span * (rx + 1) + 2.0f, -kWallDepth, oz + span * (ry + 1) + 2.0f};
        std::copy(std::begin(box), std::end(box), region.box);
    }
    region.buffers[key] = renderer->CreateVertexBuffer(BufferUsage::Static, static_cast<uint32_t>(count),
                                                       sizeof(GroundVertex), scratch.data());
}

void Underground::BuildAllRegions(Renderer* renderer, const TileGrid& tiles, const TileGrid* data) {
    mRenderer = renderer;
    mRegionsAcross = WallRegionsAlong(tiles.Width());
    const size_t count = static_cast<size_t>(mRegionsAcross) * WallRegionsAlong(tiles.Height());
    // Records past the new size would hold buffers nobody draws.
    for (size_t i = count; i < mRegions.size(); ++i)
        for (const auto& [key, buffer] : mRegions[i].buffers)
            if (renderer) renderer->ReleaseVertexBuffer(buffer);
    // Records that survive the resize keep their buffers until BuildRegion replaces them below.
    mRegions.resize(count);
    mQueued.assign(count, false);
    // Rebuilds still queued can be dropped because the loop below builds each region from the grid
    // as it is now.
    mPending.clear();
    std::vector<GroundVertex> scratch(kScratchVertices);
    const int down = WallRegionsAlong(tiles.Height());
    for (int ry = 0; ry < down; ++ry)
        for (int rx = 0; rx < mRegionsAcross; ++rx) BuildRegion(rx, ry, renderer, tiles, data, true, scratch);
}

void Underground::RebuildRegion(int rx, int ry, Renderer* renderer, const TileGrid& tiles, const TileGrid* data) {
    // An rx past the row has to be caught here, because it would still give a valid index: with 3
    // regions across, (3, 0) maps to index 3, which is region (0, 1).
    if (rx < 0 || ry < 0 || rx >= mRegionsAcross) return;
    std::vector<GroundVertex> scratch(kScratchVertices);
    BuildRegion(rx, ry, renderer, tiles, data, false, scratch);
}

bool Underground::ChangeMatters(int x, int y, Tile oldTile, Tile newTile, const TileGrid& tiles) const {
    if (!mShouldHaveFalloff || !mNeighborNeedsFalloff) return false;
    // Comparing membership is enough without the wanted value: when Contains flips, GetsWalls
    // flips too, whichever value is asked for. The tile's own walls then appear or vanish.
    if (mShouldHaveFalloff->Contains(oldTile) != mShouldHaveFalloff->Contains(newTile)) return true;
    // From here the tile matters only as a neighbour: its change counts if one of the four
    // adjacent tiles can carry a wall towards it.
    if (mNeighborNeedsFalloff->Contains(oldTile) == mNeighborNeedsFalloff->Contains(newTile)) return false;
    const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& n : neighbours)
        if (tiles.IsInside(n[0], n[1]) && GetsWalls(tiles.At(n[0], n[1]))) return true;
    return false;
}

void Underground::Queue(int rx, int ry, Renderer* renderer, const TileGrid& tiles) {
    const int across = WallRegionsAlong(tiles.Width()), down = WallRegionsAlong(tiles.Height());
    if (rx < 0 || ry < 0 || rx >= across || ry >= down) return;
    const size_t index = static_cast<size_t>(rx + ry * across);
    // The flags are sized from the grid, so queueing works even before BuildAllRegions has set
    // them up. New entries start as false.
    if (mQueued.size() < static_cast<size_t>(across) * down) mQueued.resize(static_cast<size_t>(across) * down);
    if (mQueued[index]) return;
    mQueued[index] = true;
    mPending.push_back(PendingRegion{renderer, rx, ry});
}

// A wall depends on the adjacent tile, so a change at a region's edge also affects the region next
// door. For x = 15, x - 1 stays in region 0 and x + 1 = 16 gives region 1, which is queued as
// well. Regions are 16 wide, so a tile touches at most one other region per axis; a corner tile
// such as (15, 15) queues four.
void Underground::OnTileChanged(int x, int y, Tile oldTile, Tile newTile, Renderer* renderer,
                                const TileGrid& tiles) {
    if (!ChangeMatters(x, y, oldTile, newTile, tiles)) return;
    const int rx = WallRegionOf(x), ry = WallRegionOf(y);
    Queue(rx, ry, renderer, tiles);
    int nx = WallRegionOf(x - 1);
    if (nx == rx) nx = WallRegionOf(x + 1);
    if (nx != rx) Queue(nx, ry, renderer, tiles);
    int ny = WallRegionOf(y - 1);
    if (ny == ry) ny = WallRegionOf(y + 1);
    if (ny != ry) Queue(rx, ny, renderer, tiles);
    if (nx != rx && ny != ry) Queue(nx, ny, renderer, tiles);
}

size_t Underground::TakePendingRegions(FalloffCommand* out) {
    size_t n = 0;
    for (const PendingRegion& p : mPending) out[n++] = FalloffCommand{this, p.renderer, p.rx, p.ry};
    mPending.clear();
    // The flags are cleared with the list; one left set would make Queue ignore later changes to
    // that region.
    std::fill(mQueued.begin(), mQueued.end(), false);
    return n;
}

void Underground::Release() {
    // The handle is swapped out first and the manager pointer cleared next, so a second call, such
    // as the destructor's after an explicit Release, does not give the layer back twice.
    const ResourceHandle layer = std::exchange(mFalloffLayer, INVALID_RESOURCE_HANDLE);
    if (mLayerManager) mLayerManager->ReleaseRenderLayer(layer);
    mLayerManager = nullptr;
    for (const WallRegion& region : mRegions)
        for (const auto& [key, buffer] : region.buffers)
            if (mRenderer) mRenderer->ReleaseVertexBuffer(buffer);
    mRegions.clear();
    mPending.clear();
    mQueued.clear();
}
