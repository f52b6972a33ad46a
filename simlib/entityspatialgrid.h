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
#include "simlib/querycacheslot.h"

class EntitySpatialGrid {
public:
    struct CellCoord {
        int32_t x = 0;
        int32_t z = 0;
        bool operator==(const CellCoord&) const = default;
    };
    // What a cell holds of an item: the item and where it stands, so that a search reads one
    // array per cell and touches only the items it keeps.
    struct Entry {
        void* item;
        Vector3 position;
        // Set by the owner when the item is retired and only waits to be removed: searches that
        // read the entries pass over it without touching the item.
        bool retired = false;
        // An entity's tag-query cache (unused by other items); it moves with the entry.
        mutable QueryCacheSlot queryCache[kQueryCacheSlots];
    };
    // Where the grid filed an item, kept beside the item by its owner (an entity keeps its slot
    // of the entity grid) so that moving it needs no look-up. Only the grid that filled a slot
    // may be given it again.
    struct Slot {
        static constexpr uint32_t kNotFiled = UINT32_MAX;
        uint32_t cell = kNotFiled;  // the cell's id: cells are never removed, so ids stay valid
        uint32_t index = 0;         // the item's place in the cell's list, as last seen
        bool IsFiled() const { return cell != kNotFiled; }
    };

    explicit EntitySpatialGrid(float cellSize);
    EntitySpatialGrid(const EntitySpatialGrid&) = delete;
    EntitySpatialGrid& operator=(const EntitySpatialGrid&) = delete;

    // Puts the item into the cell of the position's ground point (x, z); inserts it when new.
    // Within its cell only the stored position changes; into another cell, the item goes to the
    // end of that cell's list.
    void Move(void* item, const Vector3& position, Slot& slot);
    void Remove(void* item, Slot& slot);
    // The stored position of a filed item, its cell unchanged.
    void SetPosition(void* item, const Slot& slot, const Vector3& position);
    void SetRetired(void* item, const Slot& slot);
    QueryCacheSlot* GetQueryCache(void* item, const Slot& slot);
    CellCoord GetCellOf(const Slot& slot) const { return mCellStore[slot.cell].coord; }

    // Items without a slot of their own (the grid keeps theirs). The ground point's position
    // has height 0.
    void Move(void* item, const Vector2& point);
    void Remove(void* item);
    bool Contains(const void* item) const { return mItemSlots.count(const_cast<void*>(item)) != 0; }
    // The cell holding the item; false when the grid does not hold it.
    bool GetItemCell(const void* item, CellCoord& cell) const;

    size_t GetItemCount() const { return mItemCount; }
    size_t GetCellCount() const { return mCellStore.size(); }
    void Clear();
    float GetCellSize() const { return mCellSize; }

    // The visitor is called as bool(void* item): true to continue, false to end the whole query.
    // It may move or remove items, and may run further queries: each cell's list is copied
    // before it is walked. A non-finite centre or radius visits nothing (and is logged).
    template <class Visitor>
    void ForEachInRadius(const Vector2& centre, float radius, Visitor&& visitor) const;
    // The same cells in the same order, the visitor called as void(const Entry&) with nothing
    // copied: it must not change the grid (an entry's query cache it may).
    template <class Visitor>
    void ForEachEntryInRadius(const Vector2& centre, float radius, Visitor&& visitor) const;
    // Every existing cell that the rectangle spanned by the two corners, grown by the margin on
    // every side, touches. A non-finite corner or margin visits nothing.
    template <class Visitor>
    void ForEachInRect(const Vector2& cornerA, const Vector2& cornerB, float margin, Visitor&& visitor) const;

    CellCoord CellOf(const Vector2& point) const;
    // Inline: a radius search asks it for every cell of its range.
    bool CellIntersectsCircle(const Vector2& centre, float radius, const CellCoord& cell) const {
        const float x0 = static_cast<float>(cell.x) * mCellSize;
        const float z0 = static_cast<float>(cell.z) * mCellSize;
        if ((x0 <= centre.x && centre.x < x0 + mCellSize) || (z0 <= centre.y && centre.y < z0 + mCellSize))
            return true;
        const float nx = centre.x < x0 ? x0 : (centre.x > x0 + mCellSize ? x0 + mCellSize : centre.x);
        const float nz = centre.y < z0 ? z0 : (centre.y > z0 + mCellSize ? z0 + mCellSize : centre.y);
        const float dx = centre.x - nx;
        const float dz = centre.y - nz;
        return radius * radius >= dx * dx + dz * dz;
    }

private:
    struct Cell {
        CellCoord coord;
        std::vector<Entry> entries;  // insertion order
    };
    // The cells by coordinate: the sorted index that searches walk.
    struct CellKey {
        CellCoord coord;
        uint32_t id;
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

    // Index in mCellKeys of the first cell not ordered before the coordinate (ascending by x,
    // then z).
    size_t LowerBound(const CellCoord& coord, size_t from = 0) const;
    uint32_t FindOrInsertCell(const CellCoord& coord);
    // The item's place in its cell's list, from the slot's hint (removals before it only move
    // it down).
    uint32_t PlaceOf(const Cell& cell, const void* item, const Slot& slot) const;
    // The cell range of [lowX, highX] x [lowZ, highZ] in ground units, cut to the existing cells.
    // False for non-finite input.
    bool RangeOf(float lowX, float highX, float lowZ, float highZ, CellRange& range) const;
    // The radius query's cells: false when none can be visited (an empty grid or range, or a
    // refused query); testCells says whether each cell must be tested against the circle.
    bool RadiusRange(const Vector2& centre, float radius, CellRange& range, bool& testCells) const;
    static void LogRefusedQuery(const char* query);

    // Calls accept(cell) for every existing cell of the range, in query order, until it returns
    // false. Small ranges search column by column; ranges wider than the number of cells walk
    // the cell index instead, which gives the same order.
    template <class Accept>
    void ForEachCellIn(const CellRange& range, Accept&& accept) const;
    // False when the visitor ended the query.
    template <class Visitor>
    bool VisitCell(const Cell& cell, std::vector<void*>& scratch, Visitor& visitor) const;

    std::vector<Cell> mCellStore;  // by id
    std::vector<CellKey> mCellKeys;
    std::unordered_map<void*, Slot> mItemSlots;
    size_t mItemCount = 0;
    float mCellSize;
    // The box of the cells that exist, valid while there are cells.
    CellCoord mMinCell, mMaxCell;
    mutable std::deque<std::vector<void*>> mScratch;  // a deque keeps leased buffers in place
    mutable size_t mScratchDepth = 0;
};

template <class Accept>
void EntitySpatialGrid::ForEachCellIn(const CellRange& range, Accept&& accept) const {
    const uint64_t columns = static_cast<uint64_t>(int64_t(range.x1) - range.x0 + 1);
    if (columns > mCellKeys.size()) {
        for (size_t i = LowerBound({range.x0, range.z0}); i < mCellKeys.size(); ++i) {
            const CellCoord& c = mCellKeys[i].coord;
            if (c.x > range.x1) return;
            if (c.z < range.z0 || c.z > range.z1) continue;
            if (!accept(mCellStore[mCellKeys[i].id])) return;
        }
        return;
    }
    size_t at = 0;
    for (int64_t x = range.x0; x <= range.x1; ++x) {
        at = LowerBound({static_cast<int32_t>(x), range.z0}, at);
        for (; at < mCellKeys.size() && mCellKeys[at].coord.x == x && mCellKeys[at].coord.z <= range.z1; ++at)
            if (!accept(mCellStore[mCellKeys[at].id])) return;
    }
}

template <class Visitor>
bool EntitySpatialGrid::VisitCell(const Cell& cell, std::vector<void*>& scratch, Visitor& visitor) const {
    if (cell.entries.empty()) return true;
    scratch.clear();
    for (const Entry& entry : cell.entries) scratch.push_back(entry.item);
    for (void* item : scratch)
        if (!visitor(item)) return false;
    return true;
}

template <class Visitor>
void EntitySpatialGrid::ForEachInRadius(const Vector2& centre, float radius, Visitor&& visitor) const {
    CellRange range;
    bool testCells;
    if (!RadiusRange(centre, radius, range, testCells)) return;
    ScratchLease scratch(*this);
    ForEachCellIn(range, [&](const Cell& cell) {
        if (testCells && !CellIntersectsCircle(centre, radius, cell.coord)) return true;
        return VisitCell(cell, scratch.Get(), visitor);
    });
}

template <class Visitor>
void EntitySpatialGrid::ForEachEntryInRadius(const Vector2& centre, float radius, Visitor&& visitor) const {
    CellRange range;
    bool testCells;
    if (!RadiusRange(centre, radius, range, testCells)) return;
    ForEachCellIn(range, [&](const Cell& cell) {
        if (!testCells || CellIntersectsCircle(centre, radius, cell.coord))
            for (const Entry& entry : cell.entries) visitor(entry);
        return true;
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
    ForEachCellIn(range, [&](const Cell& cell) { return VisitCell(cell, scratch.Get(), visitor); });
}
