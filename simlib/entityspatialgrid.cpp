#include "simlib/entityspatialgrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "systemlib/logger.h"

namespace {

bool Less(const EntitySpatialGrid::CellCoord& a, const EntitySpatialGrid::CellCoord& b) {
    return a.x != b.x ? a.x < b.x : a.z < b.z;
}

// floor(value / size) as a cell index, saturated to the 32-bit range; NaN goes to the lowest
// cell rather than into an undefined conversion.
int32_t CellIndex(float value, float size) {
    const double index = std::floor(static_cast<double>(value / size));
    if (!(index >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (index > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(index);
}

}  // namespace

EntitySpatialGrid::ScratchLease::ScratchLease(const EntitySpatialGrid& grid)
    : mGrid(grid),
      mBuffer(grid.mScratchDepth < grid.mScratch.size() ? grid.mScratch[grid.mScratchDepth]
                                                        : grid.mScratch.emplace_back()) {
    ++mGrid.mScratchDepth;
}

EntitySpatialGrid::EntitySpatialGrid(float cellSize) : mCellSize(cellSize) {}

EntitySpatialGrid::CellCoord EntitySpatialGrid::CellOf(const Vector2& point) const {
    return {CellIndex(point.x, mCellSize), CellIndex(point.y, mCellSize)};
}

size_t EntitySpatialGrid::LowerBound(const CellCoord& coord, size_t from) const {
    auto it = std::lower_bound(mCells.begin() + static_cast<std::ptrdiff_t>(from), mCells.end(), coord,
                               [](const Cell& cell, const CellCoord& c) { return Less(cell.coord, c); });
    return static_cast<size_t>(it - mCells.begin());
}

size_t EntitySpatialGrid::FindCell(const CellCoord& coord) const {
    const size_t at = LowerBound(coord);
    return at < mCells.size() && mCells[at].coord == coord ? at : mCells.size();
}

size_t EntitySpatialGrid::FindOrInsertCell(const CellCoord& coord) {
    const size_t at = LowerBound(coord);
    if (at < mCells.size() && mCells[at].coord == coord) return at;
    if (mCells.empty()) {
        mMinCell = mMaxCell = coord;
    } else {
        mMinCell = {std::min(mMinCell.x, coord.x), std::min(mMinCell.z, coord.z)};
        mMaxCell = {std::max(mMaxCell.x, coord.x), std::max(mMaxCell.z, coord.z)};
    }
    mCells.insert(mCells.begin() + static_cast<std::ptrdiff_t>(at), Cell{coord, {}});
    return at;
}

bool EntitySpatialGrid::GetItemCell(const void* item, CellCoord& cell) const {
    auto known = mItemCells.find(const_cast<void*>(item));
    if (known == mItemCells.end()) return false;
    cell = known->second;
    return true;
}

void EntitySpatialGrid::Move(void* item, const Vector2& point) {
    const CellCoord target = CellOf(point);
    auto [known, inserted] = mItemCells.try_emplace(item, target);
    if (!inserted) {
        if (known->second == target) return;
        std::vector<void*>& items = mCells[FindCell(known->second)].items;
        items.erase(std::find(items.begin(), items.end(), item));
        known->second = target;
    }
    mCells[FindOrInsertCell(target)].items.push_back(item);
}

void EntitySpatialGrid::Remove(void* item) {
    auto known = mItemCells.find(item);
    if (known == mItemCells.end()) return;
    std::vector<void*>& items = mCells[FindCell(known->second)].items;
    items.erase(std::find(items.begin(), items.end(), item));
    mItemCells.erase(known);
}

void EntitySpatialGrid::Clear() {
    mCells.clear();
    mCells.shrink_to_fit();
    mItemCells.clear();
}

bool EntitySpatialGrid::CellIntersectsCircle(const Vector2& centre, float radius, const CellCoord& cell) const {
    const float x0 = static_cast<float>(cell.x) * mCellSize;
    const float z0 = static_cast<float>(cell.z) * mCellSize;
    if ((x0 <= centre.x && centre.x < x0 + mCellSize) || (z0 <= centre.y && centre.y < z0 + mCellSize)) return true;
    const float nx = std::clamp(centre.x, x0, x0 + mCellSize);
    const float nz = std::clamp(centre.y, z0, z0 + mCellSize);
    const float dx = centre.x - nx;
    const float dz = centre.y - nz;
    return radius * radius >= dx * dx + dz * dz;
}

bool EntitySpatialGrid::RangeOf(float lowX, float highX, float lowZ, float highZ, CellRange& range) const {
    if (!std::isfinite(lowX) || !std::isfinite(highX) || !std::isfinite(lowZ) || !std::isfinite(highZ)) return false;
    range = CellRange{};
    if (mCells.empty()) return true;
    range.x0 = std::max(CellIndex(lowX, mCellSize), mMinCell.x);
    range.x1 = std::min(CellIndex(highX, mCellSize), mMaxCell.x);
    range.z0 = std::max(CellIndex(lowZ, mCellSize), mMinCell.z);
    range.z1 = std::min(CellIndex(highZ, mCellSize), mMaxCell.z);
    return true;
}

void EntitySpatialGrid::LogRefusedQuery(const char* query) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "EntitySpatialGrid::%s: refused a non-finite position or size", query);
}
