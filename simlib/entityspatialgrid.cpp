/*
 * Files items into square ground cells, keeps their positions up to date and works out which cells
 * a query has to visit. A slot names its cell by id, and mCellPlaces maps that id to the cell's
 * current index in mCells, which stays sorted for the searches. mCells, mCellCoords and
 * mCellPlaces therefore have to change together, as do a cell's entries and its position blocks.
 * Queries turn their bounds into a cell range through RangeOf, clipped to the box of existing
 * cells.
 */
#include "simlib/entityspatialgrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

bool Less(const EntitySpatialGrid::CellCoord& a, const EntitySpatialGrid::CellCoord& b) {
    return a.x != b.x ? a.x < b.x : a.z < b.z;
}

// floor(value / size) as a cell index, saturated to the 32-bit range; NaN goes to the lowest
// cell rather than into an undefined conversion.
int32_t CellIndex(float value, float size) {
    // Floor rather than truncation keeps negative cells apart: with size 10, -5 gives -1 and 5
    // gives 0. A double holds both int32 limits exactly, so the comparisons below are exact.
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
    // Raised after the initialiser has picked the buffer for the current depth, so a nested query
    // picks the next one.
    ++mGrid.mScratchDepth;
}

EntitySpatialGrid::EntitySpatialGrid(float cellSize) : mCellSize(cellSize) {}

EntitySpatialGrid::CellCoord EntitySpatialGrid::CellOf(const Vector2& point) const {
    return {CellIndex(point.x, mCellSize), CellIndex(point.y, mCellSize)};
}

size_t EntitySpatialGrid::LowerBound(const CellCoord& coord, size_t from) const {
    auto it = std::lower_bound(mCellCoords.begin() + static_cast<std::ptrdiff_t>(from), mCellCoords.end(), coord, Less);
    return static_cast<size_t>(it - mCellCoords.begin());
}

uint32_t EntitySpatialGrid::FindOrInsertCell(const CellCoord& coord) {
    const size_t at = LowerBound(coord);
    if (at < mCellCoords.size() && mCellCoords[at] == coord) return mCells[at].id;
    if (mCells.empty()) {
        // The first cell sets the box outright, because Clear leaves the old bounds in place.
        mMinCell = mMaxCell = coord;
    } else {
        mMinCell = {std::min(mMinCell.x, coord.x), std::min(mMinCell.z, coord.z)};
        mMaxCell = {std::max(mMaxCell.x, coord.x), std::max(mMaxCell.z, coord.z)};
    }
    const auto id = static_cast<uint32_t>(mCells.size());
    mCells.insert(mCells.begin() + static_cast<std::ptrdiff_t>(at), Cell{coord, id, {}, {}});
    mCellCoords.insert(mCellCoords.begin() + static_cast<std::ptrdiff_t>(at), coord);
    mCellPlaces.push_back(0);
    // Cells from the insertion point on have shifted by one. Inserting x = 3 between x = 0 (id 0)
    // and x = 5 (id 1) gives it id 2 at index 1, and the places become {0, 2, 1}.
    for (size_t i = at; i < mCells.size(); ++i) mCellPlaces[mCells[i].id] = static_cast<uint32_t>(i);
    return id;
}

// Searches downwards from the hint, since erasing earlier entries only lowers an index. With a
// hint of 5 and two earlier entries gone, it checks 5, 4 and 3; a shorter list starts at its last
// entry.
uint32_t EntitySpatialGrid::PlaceOf(const Cell& cell, const void* item, const Slot& slot) const {
    const auto size = static_cast<uint32_t>(cell.entries.size());
    for (uint32_t i = std::min(slot.index + 1, size); i-- > 0;)
        if (cell.entries[i].item == item) return i;
    // A filed item is always in its slot's cell.
    ORVU_ASSERT_TEXT(false, "item in its slot's cell");
    return 0;
}

void EntitySpatialGrid::Cell::Append(const Entry& entry, const Vector3& position, bool retired) {
    if (entries.size() % 4 == 0) positions.emplace_back();
    entries.push_back(entry);
    SetPosition(entries.size() - 1, position);
    // Written even when false, because Erase can leave an old retired bit in the lane.
    SetRetired(entries.size() - 1, retired);
}

void EntitySpatialGrid::Cell::Erase(size_t i) {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    // The old last lane is still needed as a source, so its block is dropped only afterwards.
    // Erasing entry 1 of 5 copies lanes 2 to 4 down by one, then removes the second block.
    for (; i < entries.size(); ++i) {
        SetPosition(i, PositionOf(i + 1));
        SetRetired(i, IsRetired(i + 1));
    }
    if (entries.size() % 4 == 0) positions.pop_back();
}

void EntitySpatialGrid::Move(void* item, const Vector3& position, Slot& slot) {
    const CellCoord target = CellOf({position.x, position.z});
    Entry moved{item, {}};
    bool retired = false;
    if (slot.IsFiled()) {
        Cell& cell = CellById(slot.cell);
        slot.index = PlaceOf(cell, item, slot);
        if (cell.coord == target) {
            cell.SetPosition(slot.index, position);
            return;
        }
        // Into another cell with what the entry holds besides its position.
        moved = cell.entries[slot.index];
        retired = cell.IsRetired(slot.index);
        cell.Erase(slot.index);
    } else {
        ++mItemCount;
    }
    slot.cell = FindOrInsertCell(target);
    Cell& cell = CellById(slot.cell);
    slot.index = static_cast<uint32_t>(cell.entries.size());
    cell.Append(moved, position, retired);
}

void EntitySpatialGrid::Remove(void* item, Slot& slot) {
    if (!slot.IsFiled()) return;
    Cell& cell = CellById(slot.cell);
    cell.Erase(PlaceOf(cell, item, slot));
    slot = Slot{};
    --mItemCount;
}

// Does not refile the item, even if the position lies outside its cell. The slot must be filed,
// since an unfiled one has no entry in mCellPlaces.
void EntitySpatialGrid::SetPosition(void* item, const Slot& slot, const Vector3& position) {
    Cell& cell = CellById(slot.cell);
    cell.SetPosition(PlaceOf(cell, item, slot), position);
}

void EntitySpatialGrid::SetRetired(void* item, const Slot& slot) {
    Cell& cell = CellById(slot.cell);
    cell.SetRetired(PlaceOf(cell, item, slot), true);
}

// The pointer leads into the cell's entry list, so it holds only until that list changes.
QueryCacheSlot* EntitySpatialGrid::GetQueryCache(void* item, const Slot& slot) {
    Cell& cell = CellById(slot.cell);
    return cell.entries[PlaceOf(cell, item, slot)].queryCache;
}

// The map creates an unfiled slot for a new item, which the other overload then fills.
void EntitySpatialGrid::Move(void* item, const Vector2& point) { Move(item, {point.x, 0.0f, point.y}, mItemSlots[item]); }

void EntitySpatialGrid::Remove(void* item) {
    auto known = mItemSlots.find(item);
    if (known == mItemSlots.end()) return;
    Remove(item, known->second);
    mItemSlots.erase(known);
}

bool EntitySpatialGrid::GetItemCell(const void* item, CellCoord& cell) const {
    auto known = mItemSlots.find(const_cast<void*>(item));
    if (known == mItemSlots.end()) return false;
    cell = GetCellOf(known->second);
    return true;
}

// Slots kept outside the grid are not reset and still look filed, so their owners must not use
// them again after this.
void EntitySpatialGrid::Clear() {
    mCells.clear();
    mCells.shrink_to_fit();
    mCellCoords.clear();
    mCellCoords.shrink_to_fit();
    mCellPlaces.clear();
    mCellPlaces.shrink_to_fit();
    mItemSlots.clear();
    mItemCount = 0;
}

bool EntitySpatialGrid::RangeOf(float lowX, float highX, float lowZ, float highZ, CellRange& range) const {
    if (!std::isfinite(lowX) || !std::isfinite(highX) || !std::isfinite(lowZ) || !std::isfinite(highZ)) return false;
    range = CellRange{};
    if (mCells.empty()) return true;
    // Clipping can turn the range around, which IsEmpty detects: query cells 20 to 25 against
    // existing cells 0 to 10 give x0 = 20 and x1 = 10.
    range.x0 = std::max(CellIndex(lowX, mCellSize), mMinCell.x);
    range.x1 = std::min(CellIndex(highX, mCellSize), mMaxCell.x);
    range.z0 = std::max(CellIndex(lowZ, mCellSize), mMinCell.z);
    range.z1 = std::min(CellIndex(highZ, mCellSize), mMaxCell.z);
    return true;
}

bool EntitySpatialGrid::RadiusRange(const Vector2& centre, float radius, CellRange& range, bool& testCells) const {
    if (!RangeOf(centre.x - radius, centre.x + radius, centre.y - radius, centre.y + radius, range)) {
        LogRefusedQuery("ForEachInRadius");
        return false;
    }
    // A circle smaller than a cell spans at most two by two cells: all of them are visited.
    testCells = !(mCellSize > 2.0f * radius);
    return !range.IsEmpty();
}

void EntitySpatialGrid::LogRefusedQuery(const char* query) {
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "EntitySpatialGrid::%s: refused a non-finite position or size", query);
}
