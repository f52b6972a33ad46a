/*
 * Keeps a tile map's grids, answers point and tile queries on them, and turns tile changes into
 * rebuild work for the renderer. Queries convert a world point to a tile first, and most then ask
 * the tile group manager what the tile counts as. A change queues the affected layer regions once
 * each and marks the render copies dirty. The copies are refreshed from the live grids, the queue
 * is taken into frame scratch memory, and the regions are built from the copies, so the refresh
 * must come before the build. Layers belong to a layer manager that can go away before the map.
 */
#include "game/components/mapcomponentbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/underground.h"
#include "gamelib/framescratch.h"
#include "maplib/pickvalidpoints.h"
#include "maplib/polygon.h"
#include "maplib/tilegroupmanager.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

MapComponentBase::MapComponentBase() {
    // Empty grids until SetSize: every query then answers as outside the grid.
    mTileGrid = std::make_unique<TileGrid>(0, 0);
    mTileDataGrid = std::make_unique<TileGrid>(0, 0);
    // RefreshRenderCopies reads the size of the old copies before it replaces them, so these
    // pointers must be set from the start.
    mRenderTileGrid = std::make_unique<TileGrid>(0, 0);
    mRenderTileDataGrid = std::make_unique<TileGrid>(0, 0);
    mNodeIdTileMap = std::make_unique<TileGrid>(0, 0);
}

MapComponentBase::~MapComponentBase() {
    // Swapped out first: a release that destroys a layer calls back into OnLayerReleased.
    const std::vector<uint32_t> layers = std::exchange(mRenderLayers, {});
    // Emptied before the handles are released, so a call back into OnLayerReleased finds no entry
    // left to erase.
    mTileLayers.clear();
    mPendingLayerUpdates.clear();
    if (mLayerManager) {
        for (uint32_t handle : layers) mLayerManager->ReleaseRenderLayer(handle);
        mLayerManager->ReleaseWaterfallMeshBuffers();
    }
    for (const auto& builder : mFalloffBuilders) builder->Release();
    mFalloffBuilders.clear();
    // Comes after the layers, mesh buffers and builders are released. When the manager went first,
    // OnPartnerGone has cleared the pointer and each of these calls is skipped.
    if (mLayerManager) mLayerManager->RemoveUser(this);
    mLayerManager = nullptr;
}

// Drops every trace of a layer: its handle, the tile types drawn with it, its queued regions and
// the builders' hold on it.
void MapComponentBase::OnLayerReleased(ResourceHandle handle) {
    std::erase(mRenderLayers, handle);
    std::erase_if(mTileLayers, [&](const auto& entry) { return entry.second == handle; });
    std::erase_if(mPendingLayerUpdates, [&](const PendingRegionUpdate& u) {
        if (u.layer != handle) return false;
        // The queued marks go with the records. A mark left without its record would keep that
        // region from being queued again; the emptied list is sized anew, all false, by the next
        // QueueLayerRegions for this tile type.
        if (auto bits = mQueuedRegions.find(u.tileType); bits != mQueuedRegions.end()) bits->second.clear();
        return true;
    });
    for (const auto& builder : mFalloffBuilders) builder->ForgetLayer(handle);
}

void MapComponentBase::OnPartnerGone(MapPartnerComponent* partner) {
    // The second test covers a null partner arriving while no manager is held, which would
    // otherwise compare equal.
    if (partner != mLayerManager || !mLayerManager) return;
    mLayerManager = nullptr;
    // The layers went with it: nothing queued can be built.
    mPendingLayerUpdates.clear();
    // Cleared together with the records, since a mark stands for a record still waiting in the
    // queue.
    mQueuedRegions.clear();
    for (const auto& builder : mFalloffBuilders) builder->ForgetLayerManager();
}

// Replaces the live grids and drops whatever they held. The map is centred on the world origin, so
// the bounds reach half the width and half the height to each side, flat at height 0.
void MapComponentBase::SetSize(int width, int height) {
    const float halfW = static_cast<float>(width) * 0.5f * kTileSize;
    const float halfH = static_cast<float>(height) * 0.5f * kTileSize;
    mBounds = AABB(Vector3(-halfW, 0.0f, -halfH), Vector3(halfW, 0.0f, halfH));
    mBoundingRadius = std::sqrt((height * 0.5f) * (height * 0.5f) + (width * 0.5f) * (width * 0.5f));
    mTileGrid = std::make_unique<TileGrid>(width, height);
    mTileDataGrid = std::make_unique<TileGrid>(width, height);
    mNodeIdTileMap = std::make_unique<TileGrid>(width, height);
    // Zero is also what GetNodeIdAtPoint answers outside the grid, so a new map reads as having no
    // node anywhere.
    std::fill_n(mNodeIdTileMap->Tiles(), mNodeIdTileMap->CellCount(), Tile{0});
    // The render copies belong to the frame being drawn: they are made again at the next caching.
    // Queued records name regions of the old grids.
    mPendingLayerUpdates.clear();
    mQueuedRegions.clear();
    mRenderCopyDirty = true;
}

// Adding 2 before the scaling puts tile centres, not tile edges, on multiples of 4 units. On a map
// 100 tiles wide, x = 0 gives (200 + 2) * 0.25 = 50.5, so tile 50, which covers x from -2 up to 2.
// The result is not clipped to the grid; callers check it themselves.
void MapComponentBase::GetTileXYAtPoint(float x, float z, int& tx, int& ty) const {
    const float fx = (static_cast<float>(mTileGrid->Width()) * kTileSize * 0.5f + (x + 2.0f)) * 0.25f;
    const float fy = (static_cast<float>(mTileGrid->Height()) * kTileSize * 0.5f + (z + 2.0f)) * 0.25f;
    // Far or non-finite points land outside every grid instead of overflowing the conversion.
    auto toInt = [](float f) { return std::isfinite(f) && std::fabs(f) < 1e9f ? static_cast<int>(f) : -1; };
    tx = toInt(fx);
    ty = toInt(fy);
}

bool MapComponentBase::IsLandTile(Tile tile) { return GetTileGroupManager().IsLandTile(tile); }

bool MapComponentBase::IsOceanTile(Tile tile) { return GetTileGroupManager().IsOceanTile(tile); }

// Outside the grid the answer is the invalid tile, so callers may pass any position.
Tile MapComponentBase::GetTile(int tx, int ty) const {
    if (!mTileGrid->IsInside(tx, ty)) return GetTileGroupManager().GetInvalidTile();
    return mTileGrid->At(tx, ty);
}

Tile MapComponentBase::GetTileAtPoint(float x, float z) const {
    int tx, ty;
    GetTileXYAtPoint(x, z, tx, ty);
    return GetTile(tx, ty);
}

// The inverse of GetTileXYAtPoint for tile centres: on a map 100 tiles wide, tile 50 gives x = 0
// and tile 0 gives x = -200. Outside the grid x and z are left untouched.
bool MapComponentBase::GetTileCenterPoint(int tx, int ty, float& x, float& z) const {
    if (!mTileGrid->IsInside(tx, ty)) return false;
    x = (static_cast<float>(tx) - mTileGrid->Width() * 0.5f) * kTileSize;
    z = (static_cast<float>(ty) - mTileGrid->Height() * 0.5f) * kTileSize;
    return true;
}

uint16_t MapComponentBase::GetNodeIdAtPoint(float x, float z) const {
    int tx, ty;
    GetTileXYAtPoint(x, z, tx, ty);
    return mNodeIdTileMap->IsInside(tx, ty) ? mNodeIdTileMap->At(tx, ty) : 0;
}

void MapComponentBase::SetTileNodeId(int tx, int ty, uint16_t id) {
    if (mNodeIdTileMap->IsInside(tx, ty)) mNodeIdTileMap->At(tx, ty) = id;
}

void MapComponentBase::VisitTile(int tx, int ty) {
    const bool inside = mTileDataGrid->IsInside(tx, ty);
    ORVU_ASSERT_TEXT(inside, "0 <= x && x < mTileDataGrid->Width() && 0 <= y && y < mTileDataGrid->Height()");
    // A tile already visited returns here, so walking over known ground does not cause another
    // copy of the grids.
    if (!inside || (mTileDataGrid->At(tx, ty) & kVisitedBit)) return;
    mTileDataGrid->At(tx, ty) |= kVisitedBit;
    // The minimap stamps the visited tiles from the render copy when it rebuilds its fog.
    mRenderCopyDirty = true;
}

void MapComponentBase::ResetVisited() {
    // Only the visited bit is masked out; the other bits of the data grid survive.
    for (int x = 0; x < mTileDataGrid->Width(); ++x)
        for (int y = 0; y < mTileDataGrid->Height(); ++y) mTileDataGrid->At(x, y) &= static_cast<Tile>(~kVisitedBit);
    mRenderCopyDirty = true;
}

bool MapComponentBase::TileVisited(int tx, int ty) const {
    const bool xInside = 0 <= tx && tx < mTileDataGrid->Width();
    const bool yInside = 0 <= ty && ty < mTileDataGrid->Height();
    ORVU_ASSERT_TEXT(xInside, "0 <= x && x < mTileDataGrid->Width()");
    ORVU_ASSERT_TEXT(yInside, "0 <= y && y < mTileDataGrid->Height()");
    // Outside the grid the answer is false, and the grid is not read.
    return xInside && yInside && (mTileDataGrid->At(tx, ty) & kVisitedBit) != 0;
}

float MapComponentBase::ShareOfTiles(float x, float z, int radius, bool ocean) const {
    int tx, ty;
    GetTileXYAtPoint(x, z, tx, ty);
    // The radius comes in world units and is turned into whole tiles, at least one: 7 gives 1 and
    // a square of 3 by 3, 20 gives 5 and a square of 11 by 11. The 64-bit type keeps the sums and
    // the squared side below from overflowing for a large radius.
    const int64_t r = radius / 4 < 2 ? 1 : radius / 4;
    const TileGroupManager& groups = GetTileGroupManager();
    const auto counts = [&](Tile tile) { return ocean ? groups.IsOceanTile(tile) : groups.IsLandTile(tile); };
    // The square is clipped to the grid before the loop: every cell outside reads as the invalid
    // tile, so they count all at once, and a square of any size costs no more than the grid.
    const int64_t firstX = std::max<int64_t>(int64_t{tx} - r, 0);
    const int64_t endX = std::min<int64_t>(int64_t{tx} + r + 1, mTileGrid->Width());
    const int64_t firstY = std::max<int64_t>(int64_t{ty} - r, 0);
    const int64_t endY = std::min<int64_t>(int64_t{ty} + r + 1, mTileGrid->Height());
    int64_t count = 0, inside = 0;
    for (int64_t cy = firstY; cy < endY; ++cy) {
        for (int64_t cx = firstX; cx < endX; ++cx) {
            ++inside;
            if (counts(mTileGrid->At(static_cast<int>(cx), static_cast<int>(cy)))) ++count;
        }
    }
    const int64_t cells = (2 * r + 1) * (2 * r + 1);
    // At tile (0, 0) with r = 1 the square has 9 cells, 4 of them inside, so the other 5 count
    // here if the invalid tile belongs to the group asked for.
    if (counts(groups.GetInvalidTile())) count += cells - inside;
    const float side = static_cast<float>(2 * r + 1);
    return static_cast<float>(count) / (side * side);
}

float MapComponentBase::CalcPercentOceanTilesAtPoint(float x, float z, int radius) const {
    return ShareOfTiles(x, z, radius, true);
}

float MapComponentBase::CalcPercentLandTilesAtPoint(float x, float z, int radius) const {
    return ShareOfTiles(x, z, radius, false);
}

// Splits the same sum GetTileXYAtPoint uses into tile and remainder, so the two formulas must stay
// alike. A fraction of 0.5 is the tile's centre: on a map 100 tiles wide, x = 0 gives 50 and 0.5,
// x = 1 gives 50 and 0.75. Callers check the tile before they use the fractions.
void MapComponentBase::TileAndFraction(float x, float z, int& tx, int& ty, float& fx, float& fy) const {
    GetTileXYAtPoint(x, z, tx, ty);
    fx = (static_cast<float>(mTileGrid->Width()) * kTileSize * 0.5f + (x + 2.0f)) * 0.25f - static_cast<float>(tx);
    fy = (static_cast<float>(mTileGrid->Height()) * kTileSize * 0.5f + (z + 2.0f)) * 0.25f - static_cast<float>(ty);
}

// Decides whether a point in a tile that does not itself count is still covered by neighbours that
// do. Returns the name of the first test that holds, or null when the point is not covered. The
// names serve the debug log; the callers' answers depend only on null or not.
const char* MapComponentBase::CountsByNeighbours(uint8_t mask, float fx, float fy) {
    if (mask == 0) return nullptr;
    // Each value keeps one corner's three bits: its two sides and its diagonal. West lies at low
    // fy and south at low fx, so the south-west corner is at (0, 0). With mask 0x09 and the point
    // (0.3, 0.4), no side strip holds, but both sides are set without the diagonal and 0.4 < 0.75
    // - 0.3, so "CORNER_SW diag" is returned.
    const int sw = mask & 0x89, nw = mask & 0x13, se = mask & 0x4C, ne = mask & 0x26;
    const struct {
        bool holds;
        const char* name;
    } tests[] = {
        // Quarter-tile strips along the sides.
        {(mask & kNeighbourW) && fy <= 0.25f, "LINE_W"},
        {(mask & kNeighbourE) && fy >= 0.75f, "LINE_E"},
        {(mask & kNeighbourS) && fx <= 0.25f, "LINE_S"},
        {(mask & kNeighbourN) && fx >= 0.75f, "LINE_N"},
        // The corner between two sides and their diagonal.
        {sw == 0x89 && fy < 0.75f - fx, "CORNER_SW in"},
        {nw == 0x13 && fy < fx - 0.25f, "CORNER_NW in"},
        {se == 0x4C && fy > fx + 0.25f, "CORNER_SE in"},
        {ne == 0x26 && fy > 1.25f - fx, "CORNER_NE in"},
        // A small triangle toward a lone diagonal.
        {sw == 0x80 && fy <= 0.25f - fx, "CORNER_SW out"},
        {nw == 0x10 && fy <= fx - 0.75f, "CORNER_NW out"},
        {se == 0x40 && fy >= fx + 0.75f, "CORNER_SE out"},
        {ne == 0x20 && fy >= 1.75f - fx, "CORNER_NE out"},
        // Two sides joined across a missing diagonal.
        {sw == 0x09 && fy < 0.75f - fx, "CORNER_SW diag"},
        {nw == 0x03 && fy < fx - 0.25f, "CORNER_NW diag"},
        {se == 0x0C && fy > fx + 0.25f, "CORNER_SE diag"},
        {ne == 0x06 && fy > 1.25f - fx, "CORNER_NE diag"},
    };
    for (const auto& test : tests)
        if (test.holds) return test.name;
    return nullptr;
}

bool MapComponentBase::IsVisualGroundAtPoint(float x, float z) const { return VisualGround(x, z, false); }

bool MapComponentBase::IsVisualGroundAtPointDebug(float x, float z) const { return VisualGround(x, z, true); }

// A land tile counts over its whole area; any other tile counts only where its land neighbours
// reach into it.
bool MapComponentBase::VisualGround(float x, float z, bool logTests) const {
    int tx, ty;
    float fx, fy;
    TileAndFraction(x, z, tx, ty, fx, fy);
    if (!mTileGrid->IsInside(tx, ty)) return false;
    if (IsLandTile(mTileGrid->At(tx, ty))) return true;
    const uint8_t mask = mTileGrid->GetLandNeighbourMask(tx, ty);
    const char* test = CountsByNeighbours(mask, fx, fy);
    if (logTests && mask != 0) {
        // Set when the opposite diagonals 0x80 and 0x20 are both present. It goes into the log
        // line only and has no part in the answer.
        const int crossed = (mask & 0xA0) == 0xA0 ? 1 : 0;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, " TILE PERCENTS: %0.3f, %0.3f, %0X, %d, %d", fx, fy, mask, crossed,
            crossed);
        if (test) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", test);
    }
    return test != nullptr;
}

// The outside of the grid is not valid, and a tile that is not the invalid one is valid
// throughout. An invalid tile still passes near its valid neighbours, by the same shapes
// VisualGround uses for land.
bool MapComponentBase::IsNotValidGroundAtPoint(float x, float z) const {
    int tx, ty;
    float fx, fy;
    TileAndFraction(x, z, tx, ty, fx, fy);
    if (!mTileGrid->IsInside(tx, ty)) return true;
    if (!GetTileGroupManager().IsInvalidTile(mTileGrid->At(tx, ty))) return false;
    return CountsByNeighbours(mTileGrid->GetValidNeighbourMask(tx, ty), fx, fy) == nullptr;
}

MapLayerRenderData* MapComponentBase::GetLayerRenderData(Tile tile) const {
    auto it = mTileLayers.find(tile);
    if (it == mTileLayers.end() || !mLayerManager) return nullptr;
    return mLayerManager->GetLayer(it->second);
}

// Queues the regions of one tile type's layer that the cell touches. Types without a layer, or
// whose layer is gone, queue nothing.
void MapComponentBase::QueueLayerRegions(int tx, int ty, Tile tile) {
    auto handle = mTileLayers.find(tile);
    if (handle == mTileLayers.end() || !GetLayerRenderData(tile)) return;
    std::vector<RegionCoord>& regions = mRegionScratch;
    regions.clear();
    CollectRegionsOfTile(tx, ty, *mTileGrid, regions);
    const int across = mTileGrid->RegionsAcross();
    std::vector<bool>& queued = mQueuedRegions[tile];
    queued.resize(static_cast<size_t>(across) * mTileGrid->RegionsDown());
    for (const RegionCoord& region : regions) {
        // Regions are numbered row by row: with 8 across, region (3, 2) is bit 3 + 2 * 8 = 19. A
        // number past the last region is dropped, and a set bit means the region already waits, so
        // many changes in one region cost a single rebuild.
        const size_t bit = static_cast<size_t>(region.rx + region.ry * across);
        if (bit >= queued.size() || queued[bit]) continue;
        queued[bit] = true;
        mPendingLayerUpdates.push_back(PendingRegionUpdate{handle->second, tile, mRenderer, region.rx, region.ry});
        mRenderCopyDirty = true;
    }
}

// The old type's layer has to lose the cell and the new type's layer has to gain it. The eight
// neighbours are queued under their own types too, so their layers are rebuilt around the changed
// cell.
void MapComponentBase::OnTileChanged(Tile oldTile, Tile newTile, int tx, int ty) {
    QueueLayerRegions(tx, ty, oldTile);
    QueueLayerRegions(tx, ty, newTile);
    for (int y = ty - 1; y <= ty + 1; ++y) {
        for (int x = tx - 1; x <= tx + 1; ++x) {
            if ((x == tx && y == ty) || !mTileGrid->IsInside(x, y)) continue;
            QueueLayerRegions(x, y, mTileGrid->At(x, y));
        }
    }
}

void MapComponentBase::RefreshRenderCopies() {
    if (!mRenderCopyDirty) return;
    // New copies are made only when the size changed; otherwise the existing ones are overwritten
    // in place.
    for (auto [copy, grid] : {std::pair{&mRenderTileGrid, mTileGrid.get()}, std::pair{&mRenderTileDataGrid, mTileDataGrid.get()}})
        if ((*copy)->Width() != grid->Width() || (*copy)->Height() != grid->Height())
            *copy = std::make_unique<TileGrid>(grid->Width(), grid->Height());
    std::copy_n(mTileGrid->Tiles(), std::min(mTileGrid->CellCount(), mRenderTileGrid->CellCount()),
                mRenderTileGrid->Tiles());
    std::copy_n(mTileDataGrid->Tiles(), std::min(mTileDataGrid->CellCount(), mRenderTileDataGrid->CellCount()),
                mRenderTileDataGrid->Tiles());
    mRenderCopyDirty = false;
}

std::span<PendingRegionUpdate> MapComponentBase::TakePendingLayerUpdates() {
    std::span<PendingRegionUpdate> taken = FrameScratchArray<PendingRegionUpdate>(mPendingLayerUpdates.size());
    // Returning before the clear means that if no scratch array was handed out, the records and
    // their marks stay for a later call.
    if (taken.empty()) return taken;
    std::copy(mPendingLayerUpdates.begin(), mPendingLayerUpdates.end(), taken.begin());
    mPendingLayerUpdates.clear();
    // From here on the same regions can be queued again while the taken records are being built.
    for (auto& [tile, bits] : mQueuedRegions) std::fill(bits.begin(), bits.end(), false);
    return taken;
}

void MapComponentBase::ApplyLayerUpdates(std::span<const PendingRegionUpdate> updates) {
    for (const PendingRegionUpdate& u : updates) {
        // The handle is looked up again at build time, because the layer or its manager may have
        // gone since the record was taken.
        MapLayerRenderData* layer = mLayerManager ? mLayerManager->GetLayer(u.layer) : nullptr;
        if (!layer || !u.renderer) continue;
        layer->BuildRegion(u.renderer, u.rx, u.ry, *mRenderTileGrid, mRenderTileDataGrid.get(), &mTileLayerOrder);
    }
}

// Adds up the pending counts first, then lets each builder write its regions behind those of the
// one before. An empty array returns early and leaves the builders' pending regions with them.
std::span<FalloffCommand> MapComponentBase::CollectFalloffCommands() {
    size_t total = 0;
    for (const auto& builder : mFalloffBuilders) total += builder->PendingCount();
    std::span<FalloffCommand> commands = FrameScratchArray<FalloffCommand>(total);
    if (commands.empty()) return commands;
    size_t n = 0;
    for (const auto& builder : mFalloffBuilders) n += builder->TakePendingRegions(commands.data() + n);
    return commands;
}

void MapComponentBase::ApplyFalloffCommands(std::span<const FalloffCommand> commands) {
    // Each command carries its own builder, which must live until the commands have been applied.
    for (const FalloffCommand& c : commands)
        c.builder->RebuildRegion(c.rx, c.ry, c.renderer, *mRenderTileGrid, mRenderTileDataGrid.get());
}

namespace {

// World points to tile positions, truncated toward zero like every point-to-tile conversion.
std::vector<Vector2> ToTiles(const MapComponentBase& map, std::span<const Vector2> points) {
    std::vector<Vector2> tiles;
    tiles.reserve(points.size());
    for (const Vector2& p : points) {
        int tx = 0, ty = 0;
        // The points are two-dimensional, so their y holds the world's z.
        map.GetTileXYAtPoint(p.x, p.y, tx, ty);
        tiles.emplace_back(static_cast<float>(tx), static_cast<float>(ty));
    }
    return tiles;
}

// Used for random site points, and by RepopulateNodeIdTileMap when it is given no positive radius.
constexpr float kSiteRadius = 20.0f;

}  // namespace

// Works in tile positions throughout: the outline gives candidates, which are then picked against
// the tile and data grids.
std::vector<Vector2> MapComponentBase::GetRandomPointsForSite(Vector2 centre, std::span<const Vector2> polygon,
                                                              int count) const {
    const std::vector<Vector2> tilePolygon = ToTiles(*this, polygon);
    const Vector2 centreTile = ToTiles(*this, std::span<const Vector2>(&centre, 1)).front();
    std::vector<Vector2> candidates = BuildPolygonOutline(tilePolygon, centreTile, kSiteRadius);
    std::vector<Vector2> points = PickValidPoints(candidates, count, mTileGrid.get(), mTileDataGrid.get());
    const float halfW = static_cast<float>(Width()) * kTileSize * 0.5f;
    const float halfH = static_cast<float>(Height()) * kTileSize * 0.5f;
    // Back to world points at tile centres, as in GetTileCenterPoint: on a map 100 tiles wide,
    // tile 50 becomes 50 * 4 - 200 = 0.
    for (Vector2& p : points) p = Vector2(p.x * kTileSize - halfW, p.y * kTileSize - halfH);
    return points;
}

// Writes the id into the land cells of a polygon and returns how many cells changed, not how many
// it covers. Cells that already carry the id outside the new outline keep it.
int MapComponentBase::RepopulateNodeIdTileMap(uint16_t id, Vector2 centre, std::span<const Vector2> polygon,
                                              float radius, float offset) {
    std::vector<Vector2> moved(polygon.begin(), polygon.end());
    if (offset > 0.0f)
        for (Vector2& p : moved) {
            const float dx = p.x - centre.x, dy = p.y - centre.y;
            const float length = std::sqrt(dx * dx + dy * dy);
            // Pushes the corner away from the centre by the offset: with the centre at (0, 0) and
            // an offset of 10, (3, 4) has length 5 and moves to (9, 12). A corner on the centre
            // has no direction and stays, which also avoids a division by zero.
            if (length > 0.0f) p = Vector2(p.x + dx / length * offset, p.y + dy / length * offset);
        }
    const std::vector<Vector2> tilePolygon = ToTiles(*this, moved);
    const Vector2 centreTile = ToTiles(*this, std::span<const Vector2>(&centre, 1)).front();
    const TileGroupManager& groups = GetTileGroupManager();
    int changed = 0;
    // Only cells of the map can change: the outline is never scanned beyond it.
    for (const Vector2& c : BuildPolygonOutline(tilePolygon, centreTile, radius > 0.0f ? radius : kSiteRadius,
                                                mNodeIdTileMap->Width(), mNodeIdTileMap->Height())) {
        const int tx = static_cast<int>(c.x), ty = static_cast<int>(c.y);
        if (!mNodeIdTileMap->IsInside(tx, ty) || !groups.IsLandTile(GetTile(tx, ty))) continue;
        Tile& cell = mNodeIdTileMap->At(tx, ty);
        // Cells that already hold the id are not counted, so repeating the call on an unchanged
        // map returns 0.
        if (cell == id) continue;
        cell = id;
        ++changed;
    }
    return changed;
}
