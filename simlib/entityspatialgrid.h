#pragma once
// Buckets items (entities or components, by identity) by square cells of the ground plane
// (x and z; height is ignored) so that radius and rectangle queries visit only nearby items.
// Cells are created on demand and kept for the life of the grid, so moving back and forth over
// a boundary allocates once.
//
// Queries visit cells column by column (ascending x), each column row by row (ascending z),
// and each cell's items in insertion order. A query's range is cut to the cells that exist, so
// its cost is bounded by the grid, whatever radius a script passes.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "mathlib/vector.h"

class EntitySpatialGrid {
public:
    struct CellCoord {
        int32_t x = 0;
        int32_t z = 0;
        bool operator==(const CellCoord&) const = default;
    };

    explicit EntitySpatialGrid(float cellSize);
    EntitySpatialGrid(const EntitySpatialGrid&) = delete;
    EntitySpatialGrid& operator=(const EntitySpatialGrid&) = delete;

    // Puts the item into the cell of the ground point (x, z); inserts it when new. Within its
    // cell nothing changes; into another cell, the item goes to the end of that cell's list.
    void Move(void* item, const Vector2& point);
    void Remove(void* item);
    bool Contains(const void* item) const { return mItemCells.count(const_cast<void*>(item)) != 0; }
    size_t GetItemCount() const { return mItemCells.size(); }
    size_t GetCellCount() const { return mCells.size(); }
    // The cell holding the item; false when the grid does not hold it.
    bool GetItemCell(const void* item, CellCoord& cell) const;
    void Clear();
    float GetCellSize() const { return mCellSize; }

    // The visitor is called as bool(void* item): true to continue, false to end the whole query.
    // It may move or remove items, and may run further queries: each cell's list is copied
    // before it is walked. A non-finite centre or radius visits nothing (and is logged).
    template <class Visitor>
    void ForEachInRadius(const Vector2& centre, float radius, Visitor&& visitor) const;
    // Every existing cell that the rectangle spanned by the two corners, grown by the margin on
    // every side, touches. A non-finite corner or margin visits nothing.
    template <class Visitor>
    void ForEachInRect(const Vector2& cornerA, const Vector2& cornerB, float margin, Visitor&& visitor) const;

    CellCoord CellOf(const Vector2& point) const;
    bool CellIntersectsCircle(const Vector2& centre, float radius, const CellCoord& cell) const;

private:
    struct Cell {
        CellCoord coord;
        std::vector<void*> items;  // insertion order
    };
    // An inclusive range of cell coordinates, already cut to the cells that exist.
    struct CellRange {
        int32_t x0 = 0, x1 = -1, z0 = 0, z1 = -1;
        bool IsEmpty() const { return x0 > x1 || z0 > z1; }
    };
    // Visitors may start queries of their own: each depth of nesting has its own copy buffer.
    class ScratchLease {
    public:
        explicit ScratchLease(const EntitySpatialGrid& grid);
        ~ScratchLease() { --mGrid.mScratchDepth; }
        ScratchLease(const ScratchLease&) = delete;
        ScratchLease& operator=(const ScratchLease&) = delete;
        std::vector<void*>& Get() { return mBuffer; }

    private:
        const EntitySpatialGrid& mGrid;
        std::vector<void*>& mBuffer;
    };

    // Index of the first cell not ordered before the coordinate (ascending by x, then z).
    size_t LowerBound(const CellCoord& coord, size_t from = 0) const;
    // Index of the cell in mCells; mCells.size() when absent.
    size_t FindCell(const CellCoord& coord) const;
    size_t FindOrInsertCell(const CellCoord& coord);
    // The cell range of [lowX, highX] x [lowZ, highZ] in ground units, cut to the existing cells.
    // False for non-finite input.
    bool RangeOf(float lowX, float highX, float lowZ, float highZ, CellRange& range) const;
    static void LogRefusedQuery(const char* query);

    // Calls accept(cell index) for every existing cell of the range, in query order, until it
    // returns false. Small ranges search column by column; ranges wider than the number of
    // cells walk the cell list instead, which gives the same order.
    template <class Accept>
    void ForEachCellIn(const CellRange& range, Accept&& accept) const;
    // False when the visitor ended the query.
    template <class Visitor>
    bool VisitCell(const Cell& cell, std::vector<void*>& scratch, Visitor& visitor) const;

    std::vector<Cell> mCells;
    std::unordered_map<void*, CellCoord> mItemCells;
    float mCellSize;
    // The box of the cells that exist, valid while mCells is not empty.
    CellCoord mMinCell, mMaxCell;
    mutable std::deque<std::vector<void*>> mScratch;  // a deque keeps leased buffers in place
    mutable size_t mScratchDepth = 0;
};

template <class Accept>
void EntitySpatialGrid::ForEachCellIn(const CellRange& range, Accept&& accept) const {
    const uint64_t columns = static_cast<uint64_t>(int64_t(range.x1) - range.x0 + 1);
    if (columns > mCells.size()) {
        for (size_t i = LowerBound({range.x0, range.z0}); i < mCells.size(); ++i) {
            const CellCoord& c = mCells[i].coord;
            if (c.x > range.x1) return;
            if (c.z < range.z0 || c.z > range.z1) continue;
            if (!accept(i)) return;
        }
        return;
    }
    size_t at = 0;
    for (int64_t x = range.x0; x <= range.x1; ++x) {
        at = LowerBound({static_cast<int32_t>(x), range.z0}, at);
        for (; at < mCells.size() && mCells[at].coord.x == x && mCells[at].coord.z <= range.z1; ++at)
            if (!accept(at)) return;
    }
}

template <class Visitor>
bool EntitySpatialGrid::VisitCell(const Cell& cell, std::vector<void*>& scratch, Visitor& visitor) const {
    if (cell.items.empty()) return true;
    scratch.assign(cell.items.begin(), cell.items.end());
    for (void* item : scratch)
        if (!visitor(item)) return false;
    return true;
}

template <class Visitor>
void EntitySpatialGrid::ForEachInRadius(const Vector2& centre, float radius, Visitor&& visitor) const {
    CellRange range;
    if (!RangeOf(centre.x - radius, centre.x + radius, centre.y - radius, centre.y + radius, range)) {
        LogRefusedQuery("ForEachInRadius");
        return;
    }
    if (range.IsEmpty()) return;
    // A circle smaller than a cell spans at most two by two cells: all of them are visited.
    const bool testCells = !(mCellSize > 2.0f * radius);
    ScratchLease scratch(*this);
    bool going = true;
    ForEachCellIn(range, [&](size_t index) {
        const Cell& cell = mCells[index];
        if (testCells && !CellIntersectsCircle(centre, radius, cell.coord)) return true;
        going = VisitCell(cell, scratch.Get(), visitor);
        return going;
    });
}

template <class Visitor>
void EntitySpatialGrid::ForEachInRect(const Vector2& a, const Vector2& b, float margin, Visitor&& visitor) const {
    CellRange range;
    const float lowX = (a.x < b.x ? a.x : b.x) - margin, highX = (a.x < b.x ? b.x : a.x) + margin;
    const float lowZ = (a.y < b.y ? a.y : b.y) - margin, highZ = (a.y < b.y ? b.y : a.y) + margin;
    if (!RangeOf(lowX, highX, lowZ, highZ, range)) {
        LogRefusedQuery("ForEachInRect");
        return;
    }
    if (range.IsEmpty()) return;
    ScratchLease scratch(*this);
    ForEachCellIn(range, [&](size_t index) { return VisitCell(mCells[index], scratch.Get(), visitor); });
}
