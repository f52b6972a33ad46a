#include "game/components/mapcomponentbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/underground.h"
#include "maplib/tilegroupmanager.h"
#include "systemlib/assert.h"

MapComponentBase::MapComponentBase() {
    // Empty grids until SetSize: every query then answers as outside the grid.
    mTileGrid = std::make_unique<TileGrid>(0, 0);
    mTileDataGrid = std::make_unique<TileGrid>(0, 0);
    mRenderTileGrid = std::make_unique<TileGrid>(0, 0);
    mRenderTileDataGrid = std::make_unique<TileGrid>(0, 0);
    mNodeIdTileMap = std::make_unique<TileGrid>(0, 0);
}

MapComponentBase::~MapComponentBase() {
    if (mLayerManager) {
        for (uint32_t handle : mRenderLayers) mLayerManager->ReleaseRenderLayer(handle);
        mLayerManager->ReleaseWaterfallMeshBuffers();
    }
    mRenderLayers.clear();
    mTileLayers.clear();
    mFalloffBuilders.clear();
}

void MapComponentBase::SetSize(int width, int height) {
    mBoundingRadius = std::sqrt((height * 0.5f) * (height * 0.5f) + (width * 0.5f) * (width * 0.5f));
    mTileGrid = std::make_unique<TileGrid>(width, height);
    mTileDataGrid = std::make_unique<TileGrid>(width, height);
    mRenderTileGrid = std::make_unique<TileGrid>(width, height);
    mRenderTileDataGrid = std::make_unique<TileGrid>(width, height);
    mNodeIdTileMap = std::make_unique<TileGrid>(width, height);
    std::fill_n(mNodeIdTileMap->Tiles(), mNodeIdTileMap->CellCount(), Tile{0});
    // Queued records name regions of the old grids.
    mPendingLayerUpdates.clear();
    mRenderCopyDirty = true;
}

void MapComponentBase::GetTileXYAtPoint(float x, float z, int& tx, int& ty) const {
    const float fx = (static_cast<float>(mTileGrid->Width()) * kTileSize * 0.5f + (x + 2.0f)) * 0.25f;
    const float fy = (static_cast<float>(mTileGrid->Height()) * kTileSize * 0.5f + (z + 2.0f)) * 0.25f;
    // Far or non-finite points land outside every grid instead of overflowing the conversion.
    auto toInt = [](float f) { return std::isfinite(f) && std::fabs(f) < 1e9f ? static_cast<int>(f) : -1; };
    tx = toInt(fx);
    ty = toInt(fy);
}

Tile MapComponentBase::GetTile(int tx, int ty) const {
    if (!mTileGrid->IsInside(tx, ty)) return GetTileGroupManager().GetInvalidTile();
    return mTileGrid->At(tx, ty);
}

Tile MapComponentBase::GetTileAtPoint(float x, float z) const {
    int tx, ty;
    GetTileXYAtPoint(x, z, tx, ty);
    return GetTile(tx, ty);
}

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
    if (inside) mTileDataGrid->At(tx, ty) |= kVisitedBit;
}

void MapComponentBase::ResetVisited() {
    for (int x = 0; x < mTileDataGrid->Width(); ++x)
        for (int y = 0; y < mTileDataGrid->Height(); ++y) mTileDataGrid->At(x, y) &= static_cast<Tile>(~kVisitedBit);
}

bool MapComponentBase::TileVisited(int tx, int ty) const {
    const bool xInside = 0 <= tx && tx < mTileDataGrid->Width();
    const bool yInside = 0 <= ty && ty < mTileDataGrid->Height();
    ORVU_ASSERT_TEXT(xInside, "0 <= x && x < mTileDataGrid->Width()");
    ORVU_ASSERT_TEXT(yInside, "0 <= y && y < mTileDataGrid->Height()");
    return xInside && yInside && (mTileDataGrid->At(tx, ty) & kVisitedBit) != 0;
}

float MapComponentBase::ShareOfTiles(float x, float z, int radius, bool ocean) const {
    int tx, ty;
    GetTileXYAtPoint(x, z, tx, ty);
    int r = radius / 4;
    if (r < 2) r = 1;
    const TileGroupManager& groups = GetTileGroupManager();
    int count = 0;
    for (int y = ty - r; y <= ty + r; ++y) {
        for (int cx = tx - r; cx <= tx + r; ++cx) {
            const Tile tile = GetTile(cx, y);
            if (ocean ? groups.IsOceanTile(tile) : groups.IsLandTile(tile)) ++count;
        }
    }
    const float side = static_cast<float>(2 * r + 1);
    return static_cast<float>(count) / (side * side);
}

float MapComponentBase::CalcPercentOceanTilesAtPoint(float x, float z, int radius) const {
    return ShareOfTiles(x, z, radius, true);
}

float MapComponentBase::CalcPercentLandTilesAtPoint(float x, float z, int radius) const {
    return ShareOfTiles(x, z, radius, false);
}

void MapComponentBase::TileAndFraction(float x, float z, int& tx, int& ty, float& fx, float& fy) const {
    GetTileXYAtPoint(x, z, tx, ty);
    fx = (static_cast<float>(mTileGrid->Width()) * kTileSize * 0.5f + (x + 2.0f)) * 0.25f - static_cast<float>(tx);
    fy = (static_cast<float>(mTileGrid->Height()) * kTileSize * 0.5f + (z + 2.0f)) * 0.25f - static_cast<float>(ty);
}

bool MapComponentBase::CountsByNeighbours(uint8_t mask, float fx, float fy) {
    if (mask == 0) return false;
    const int sw = mask & 0x89, nw = mask & 0x13, se = mask & 0x4C, ne = mask & 0x26;
    return ((mask & kNeighbourW) && fy <= 0.25f) || ((mask & kNeighbourE) && fy >= 0.75f) ||
           ((mask & kNeighbourS) && fx <= 0.25f) || ((mask & kNeighbourN) && fx >= 0.75f) ||
           // Corners between two sides and their diagonal, and across a missing diagonal.
           ((sw == 0x89 || sw == 0x09) && fy < 0.75f - fx) || ((nw == 0x13 || nw == 0x03) && fy < fx - 0.25f) ||
           ((se == 0x4C || se == 0x0C) && fy > fx + 0.25f) || ((ne == 0x26 || ne == 0x06) && fy > 1.25f - fx) ||
           // A small triangle toward a lone diagonal.
           (sw == 0x80 && fy <= 0.25f - fx) || (nw == 0x10 && fy <= fx - 0.75f) || (se == 0x40 && fy >= fx + 0.75f) ||
           (ne == 0x20 && fy >= 1.75f - fx);
}

bool MapComponentBase::IsVisualGroundAtPoint(float x, float z) const {
    int tx, ty;
    float fx, fy;
    TileAndFraction(x, z, tx, ty, fx, fy);
    if (!mTileGrid->IsInside(tx, ty)) return false;
    if (GetTileGroupManager().IsLandTile(mTileGrid->At(tx, ty))) return true;
    return CountsByNeighbours(mTileGrid->GetLandNeighbourMask(tx, ty), fx, fy);
}

bool MapComponentBase::IsNotValidGroundAtPoint(float x, float z) const {
    int tx, ty;
    float fx, fy;
    TileAndFraction(x, z, tx, ty, fx, fy);
    if (!mTileGrid->IsInside(tx, ty)) return true;
    if (!GetTileGroupManager().IsInvalidTile(mTileGrid->At(tx, ty))) return false;
    return !CountsByNeighbours(mTileGrid->GetValidNeighbourMask(tx, ty), fx, fy);
}

MapLayerRenderData* MapComponentBase::GetLayerRenderData(Tile tile) const {
    auto it = mTileLayers.find(tile);
    if (it == mTileLayers.end() || !mLayerManager) return nullptr;
    return mLayerManager->GetLayer(it->second);
}

void MapComponentBase::QueueLayerRegions(int tx, int ty, Tile tile) {
    MapLayerRenderData* layer = GetLayerRenderData(tile);
    if (!layer) return;
    std::vector<RegionCoord> regions;
    CollectRegionsOfTile(tx, ty, *mTileGrid, regions);
    for (const RegionCoord& region : regions) {
        const bool queued =
            std::any_of(mPendingLayerUpdates.begin(), mPendingLayerUpdates.end(),
                        [&](const PendingRegionUpdate& u) { return u.Matches(tile, region.rx, region.ry); });
        if (queued) continue;
        mPendingLayerUpdates.push_back(PendingRegionUpdate{layer, mRenderer, region.rx, region.ry});
        mRenderCopyDirty = true;
    }
}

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
    std::copy_n(mTileGrid->Tiles(), std::min(mTileGrid->CellCount(), mRenderTileGrid->CellCount()),
                mRenderTileGrid->Tiles());
    std::copy_n(mTileDataGrid->Tiles(), std::min(mTileDataGrid->CellCount(), mRenderTileDataGrid->CellCount()),
                mRenderTileDataGrid->Tiles());
    mRenderCopyDirty = false;
}

std::vector<PendingRegionUpdate> MapComponentBase::TakePendingLayerUpdates() {
    std::vector<PendingRegionUpdate> taken;
    taken.swap(mPendingLayerUpdates);
    return taken;
}

void MapComponentBase::ApplyLayerUpdates(const std::vector<PendingRegionUpdate>& updates) {
    for (const PendingRegionUpdate& u : updates) {
        if (!u.layer || !u.renderer) continue;
        u.layer->BuildRegion(u.renderer, u.rx, u.ry, *mRenderTileGrid, mRenderTileDataGrid.get(), &mTileLayerOrder);
    }
}

std::vector<FalloffCommand> MapComponentBase::CollectFalloffCommands() {
    std::vector<FalloffCommand> commands;
    for (const auto& builder : mFalloffBuilders)
        for (const auto& [rx, ry] : builder->TakePendingRegions())
            commands.push_back(FalloffCommand{builder.get(), rx, ry});
    return commands;
}

void MapComponentBase::ApplyFalloffCommands(const std::vector<FalloffCommand>& commands) {
    for (const FalloffCommand& c : commands)
        c.builder->RebuildRegion(c.rx, c.ry, mRenderer, *mRenderTileGrid, mRenderTileDataGrid.get());
}
