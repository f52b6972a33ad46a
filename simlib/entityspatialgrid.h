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
#include <span>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mathlib/vector.h"
#include "simlib/querycacheslot.h"

class EntitySpatialGrid {
public:
    struct CellCoord {
        int32_t x = 0;
        int32_t z = 0;
        bool operator==(const CellCoord&) const = default;
    };
    // What a cell holds of an item besides its position and retirement (the cell keeps those
    // apart, so that a search's distance test reads them alone and touches only the entries it
    // keeps).
    struct Entry {
        void* item;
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
    // Marks an item that is retired and only waits to be removed: ForEachEntryWithin passes over
    // it without touching its entry. The mark goes with the item into other cells.
    void SetRetired(void* item, const Slot& slot);
    QueryCacheSlot* GetQueryCache(void* item, const Slot& slot);
    CellCoord GetCellOf(const Slot& slot) const { return CellById(slot.cell).coord; }

    // Items without a slot of their own (the grid keeps theirs). The ground point's position
    // has height 0.
    void Move(void* item, const Vector2& point);
    void Remove(void* item);
    bool Contains(const void* item) const { return mItemSlots.count(const_cast<void*>(item)) != 0; }
    // The cell holding the item; false when the grid does not hold it.
    bool GetItemCell(const void* item, CellCoord& cell) const;

    size_t GetItemCount() const { return mItemCount; }
    size_t GetCellCount() const { return mCells.size(); }
    void Clear();
    float GetCellSize() const { return mCellSize; }

    // The visitor is called as bool(void* item): true to continue, false to end the whole query.
    // It may move or remove items, and may run further queries: each cell's list is copied
    // before it is walked. A non-finite centre or radius visits nothing (and is logged).
    template <class Visitor>
    void ForEachInRadius(const Vector2& centre, float radius, Visitor&& visitor) const;
    // The same cells in the same order, the visitor called as void(const Entry&, const Vector3&
    // position, bool retired) with nothing copied: it must not change the grid (an entry's query
    // cache it may).
    template <class Visitor>
    void ForEachEntryInRadius(const Vector2& centre, float radius, Visitor&& visitor) const;
    // The same cells in the same order, the visitor called once a cell as void(uint32_t id,
    // std::span<const Entry> entries) with nothing copied, under the same rule. A cell keeps its
    // id, below GetCellCount(), until Clear: a pass that visits cells around several points can
    // tell a cell it has seen by it.
    template <class Visitor>
    void ForEachCellInRadius(const Vector2& centre, float radius, Visitor&& visitor) const;
    // The entries of those cells (around the centre's x and z) that are not retired and whose
    // squared three-dimensional distance to the centre is not greater than radius², in the same
    // order, the visitor called as void(const Entry&, float distanceSq) under the same rule as
    // above. The distance is (position - centre).LengthSquared(), to the bit.
    template <class Visitor>
    void ForEachEntryWithin(const Vector3& centre, float radius, Visitor&& visitor) const;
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
    // The positions and retirements of four consecutive entries, one coordinate after the other,
    // so that one distance test covers four entries and one cache line holds what it reads.
    struct alignas(64) PositionBlock {
        float x[4], y[4], z[4];
        uint32_t retired;  // bit i: lane i
    };
    struct Cell {
        CellCoord coord;
        uint32_t id;                           // what slots name it by
        std::vector<Entry> entries;            // insertion order
        std::vector<PositionBlock> positions;  // entry i in lane i % 4 of block i / 4

        bool IsRetired(size_t i) const { return (positions[i / 4].retired >> (i % 4)) & 1u; }
        void SetRetired(size_t i, bool retired) {
            const uint32_t bit = 1u << (i % 4);
            positions[i / 4].retired = retired ? positions[i / 4].retired | bit : positions[i / 4].retired & ~bit;
        }
        Vector3 PositionOf(size_t i) const {
            const PositionBlock& b = positions[i / 4];
            return {b.x[i % 4], b.y[i % 4], b.z[i % 4]};
        }
        void SetPosition(size_t i, const Vector3& p) {
            PositionBlock& b = positions[i / 4];
            b.x[i % 4] = p.x;
            b.y[i % 4] = p.y;
            b.z[i % 4] = p.z;
        }
        void Append(const Entry& entry, const Vector3& position, bool retired);
        // The others keep their order.
        void Erase(size_t i);
        // Calls visit(i, distanceSq) for each entry i not retired whose squared distance to the
        // centre is not greater than radiusSq, in order.
        template <class Visit>
        void ForEachWithin(const Vector3& centre, float radiusSq, Visit&& visit) const;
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

    // Index in mCells of the first cell not ordered before the coordinate (ascending by x,
    // then z).
    size_t LowerBound(const CellCoord& coord, size_t from = 0) const;
    uint32_t FindOrInsertCell(const CellCoord& coord);
    Cell& CellById(uint32_t id) { return mCells[mCellPlaces[id]]; }
    const Cell& CellById(uint32_t id) const { return mCells[mCellPlaces[id]]; }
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
    static void PrefetchRange(const void* data, size_t bytes) {
        const char* at = static_cast<const char*>(data);
        for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(at + offset);
    }

    // Calls accept(coordinate, cell) for every existing cell of the range, in query order, until
    // it returns false. The coordinate comes from the index the search reads anyway: a cell that
    // the caller passes over by its coordinate is never read. Small ranges search column by
    // column; ranges wider than the number of cells walk the cell index instead, which gives the
    // same order.
    template <class Accept>
    void ForEachCellIn(const CellRange& range, Accept&& accept) const;
    // The same for the cells of a radius query: the range and, where it applies, the circle test.
    template <class Accept>
    void ForEachCellInCircle(const Vector2& centre, float radius, Accept&& accept) const;
    // False when the visitor ended the query.
    template <class Visitor>
    bool VisitCell(const Cell& cell, std::vector<void*>& scratch, Visitor& visitor) const;

    // The cells ascending by x, then z, as searches walk them, with their coordinates apart for
    // the binary searches; cells keep their ids (a slot's) as others are inserted before them.
    std::vector<Cell> mCells;
    std::vector<CellCoord> mCellCoords;
    std::vector<uint32_t> mCellPlaces;  // by id: the cell's index in mCells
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
    if (columns > mCells.size()) {
        for (size_t i = LowerBound({range.x0, range.z0}); i < mCellCoords.size(); ++i) {
            const CellCoord& c = mCellCoords[i];
            if (c.x > range.x1) return;
            if (c.z < range.z0 || c.z > range.z1) continue;
            if (!accept(c, mCells[i])) return;
        }
        return;
    }
    size_t at = 0;
    for (int64_t x = range.x0; x <= range.x1; ++x) {
        at = LowerBound({static_cast<int32_t>(x), range.z0}, at);
        for (; at < mCellCoords.size() && mCellCoords[at].x == x && mCellCoords[at].z <= range.z1; ++at)
            if (!accept(mCellCoords[at], mCells[at])) return;
    }
}

template <class Accept>
void EntitySpatialGrid::ForEachCellInCircle(const Vector2& centre, float radius, Accept&& accept) const {
    CellRange range;
    bool testCells;
    if (!RadiusRange(centre, radius, range, testCells)) return;
    ForEachCellIn(range, [&](const CellCoord& coord, const Cell& cell) {
        return (testCells && !CellIntersectsCircle(centre, radius, coord)) || accept(cell);
    });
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
    ScratchLease scratch(*this);
    ForEachCellInCircle(centre, radius, [&](const Cell& cell) { return VisitCell(cell, scratch.Get(), visitor); });
}

template <class Visitor>
void EntitySpatialGrid::ForEachEntryInRadius(const Vector2& centre, float radius, Visitor&& visitor) const {
    ForEachCellInCircle(centre, radius, [&](const Cell& cell) {
        for (size_t i = 0; i < cell.entries.size(); ++i) visitor(cell.entries[i], cell.PositionOf(i), cell.IsRetired(i));
        return true;
    });
}

template <class Visitor>
void EntitySpatialGrid::ForEachCellInRadius(const Vector2& centre, float radius, Visitor&& visitor) const {
    ForEachCellInCircle(centre, radius, [&](const Cell& cell) {
        visitor(cell.id, std::span<const Entry>(cell.entries));
        return true;
    });
}

template <class Visit>
void EntitySpatialGrid::Cell::ForEachWithin(const Vector3& centre, float radiusSq, Visit&& visit) const {
    const size_t count = entries.size();
#if defined(__SSE2__)
    // Four entries a step, each lane computing what the scalar expression does ((dx² + dy²) +
    // dz², no fused operations), so the distances are the same to the bit. "Not greater" keeps
    // what the scalar test keeps, NaN included.
    const __m128 cx = _mm_set1_ps(centre.x), cy = _mm_set1_ps(centre.y), cz = _mm_set1_ps(centre.z);
    const __m128 limit = _mm_set1_ps(radiusSq);
    alignas(16) float distances[4];
    for (size_t block = 0; block * 4 < count; ++block) {
        const PositionBlock& b = positions[block];
        const __m128 dx = _mm_sub_ps(_mm_load_ps(b.x), cx);
        const __m128 dy = _mm_sub_ps(_mm_load_ps(b.y), cy);
        const __m128 dz = _mm_sub_ps(_mm_load_ps(b.z), cz);
        const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpngt_ps(d, limit))) & ~b.retired;
        const size_t left = count - block * 4;
        if (left < 4) mask &= (1u << left) - 1;  // lanes past the last entry hold stale values
        if (!mask) continue;
        _mm_store_ps(distances, d);
        do {
            const unsigned lane = static_cast<unsigned>(__builtin_ctz(mask));
            visit(block * 4 + lane, distances[lane]);
            mask &= mask - 1;
        } while (mask);
    }
#else
    for (size_t i = 0; i < count; ++i) {
        const float distanceSq = (PositionOf(i) - centre).LengthSquared();
        if (!(distanceSq > radiusSq) && !IsRetired(i)) visit(i, distanceSq);
    }
#endif
}

template <class Visitor>
void EntitySpatialGrid::ForEachEntryWithin(const Vector3& centre, float radius, Visitor&& visitor) const {
    const Vector2 ground{centre.x, centre.z};
    const float radiusSq = radius * radius;
    // The cells are gathered a batch at a time and their positions fetched ahead; the entries in
    // range are gathered in turn and fetched ahead of their visits. So the memory reads of a
    // batch overlap instead of each cell and entry waiting for its own, and the entries out of
    // range are never read.
    constexpr size_t kBatch = 16;
    constexpr size_t kMaxFound = 64;
    const Cell* batch[kBatch];
    size_t count = 0;
    struct Found {
        const Entry* entry;
        float distanceSq;
    };
    Found found[kMaxFound];
    size_t foundCount = 0;
    auto visitFound = [&] {
        for (size_t i = 0; i < foundCount; ++i) visitor(*found[i].entry, found[i].distanceSq);
        foundCount = 0;
    };
    auto flush = [&] {
        for (size_t i = 0; i < count; ++i)
            PrefetchRange(batch[i]->positions.data(), batch[i]->positions.size() * sizeof(PositionBlock));
        for (size_t i = 0; i < count; ++i) {
            const Cell& cell = *batch[i];
            cell.ForEachWithin(centre, radiusSq, [&](size_t at, float distanceSq) {
                __builtin_prefetch(&cell.entries[at]);
                found[foundCount++] = {&cell.entries[at], distanceSq};
                if (foundCount == kMaxFound) visitFound();
            });
        }
        visitFound();
        count = 0;
    };
    ForEachCellInCircle(ground, radius, [&](const Cell& cell) {
        batch[count] = &cell;
        __builtin_prefetch(&cell);
        if (++count == kBatch) flush();
        return true;
    });
    flush();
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
    ForEachCellIn(range, [&](const CellCoord&, const Cell& cell) { return VisitCell(cell, scratch.Get(), visitor); });
}
