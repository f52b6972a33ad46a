#pragma once
// Buckets items (entities or components, by identity) by square cells of the ground plane
// (x and z; height is ignored) so that radius and rectangle queries visit only nearby items.
// Cells are created on demand and kept for the life of the grid.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "mathlib/vector.h"

class EntitySpatialGrid {
public:
    // Returns true to continue, false to end the whole query.
    using Visitor = std::function<bool(void* item)>;

    explicit EntitySpatialGrid(float cellSize);

    // Puts the item into the cell of the ground point (x, z); inserts it when new.
    void Move(void* item, const Vector2& point);
    void Remove(void* item);
    bool Contains(const void* item) const { return mItemCells.count(const_cast<void*>(item)) != 0; }
    size_t GetItemCount() const { return mItemCells.size(); }
    // Visitors may move or remove items: each cell's list is copied before it is walked.
    void ForEachInRadius(const Vector2& centre, float radius, const Visitor& visitor) const;
    void ForEachInRect(const Vector2& cornerA, const Vector2& cornerB, float margin, const Visitor& visitor) const;
    void Clear();
    float GetCellSize() const { return mCellSize; }

    struct CellCoord {
        int32_t x = 0;
        int32_t z = 0;
        bool operator==(const CellCoord&) const = default;
    };
    CellCoord CellOf(const Vector2& point) const;
    bool CellIntersectsCircle(const Vector2& centre, float radius, const CellCoord& cell) const;

private:
    struct Cell {
        CellCoord coord;
        std::vector<void*> items;  // insertion order
    };
    // Index of the cell in mCells (ascending by x, then z); mCells.size() when absent.
    size_t FindCell(const CellCoord& coord) const;
    size_t FindOrInsertCell(const CellCoord& coord);
    // Returns false when the visitor ended the query.
    bool VisitCell(const CellCoord& coord, const Visitor& visitor) const;

    std::vector<Cell> mCells;
    std::unordered_map<void*, CellCoord> mItemCells;
    float mCellSize;
};
