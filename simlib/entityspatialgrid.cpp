#include "simlib/entityspatialgrid.h"

#include <algorithm>
#include <cmath>

namespace {
bool Less(const EntitySpatialGrid::CellCoord& a, const EntitySpatialGrid::CellCoord& b)
{
    return a.x != b.x ? a.x < b.x : a.z < b.z;
}

int32_t CellIndex(float value, float size) { return static_cast<int32_t>(std::floor(value / size)); }
}  // namespace

EntitySpatialGrid::EntitySpatialGrid(float cellSize) : mCellSize(cellSize) {}

EntitySpatialGrid::CellCoord EntitySpatialGrid::CellOf(const Vector2& point) const
{
    return {CellIndex(point.x, mCellSize), CellIndex(point.y, mCellSize)};
}

size_t EntitySpatialGrid::FindCell(const CellCoord& coord) const
{
    auto it = std::lower_bound(mCells.begin(), mCells.end(), coord,
                               [](const Cell& cell, const CellCoord& c) { return Less(cell.coord, c); });
    if (it == mCells.end() || !(it->coord == coord))
        return mCells.size();
    return static_cast<size_t>(it - mCells.begin());
}

size_t EntitySpatialGrid::FindOrInsertCell(const CellCoord& coord)
{
    auto it = std::lower_bound(mCells.begin(), mCells.end(), coord,
                               [](const Cell& cell, const CellCoord& c) { return Less(cell.coord, c); });
    if (it == mCells.end() || !(it->coord == coord))
        it = mCells.insert(it, Cell{coord, {}});
    return static_cast<size_t>(it - mCells.begin());
}

void EntitySpatialGrid::Move(void* item, const Vector2& point)
{
    const CellCoord target = CellOf(point);
    auto known = mItemCells.find(item);
    if (known != mItemCells.end()) {
        if (known->second == target)
            return;
        std::vector<void*>& items = mCells[FindCell(known->second)].items;
        items.erase(std::find(items.begin(), items.end(), item));
    }
    mCells[FindOrInsertCell(target)].items.push_back(item);
    mItemCells[item] = target;
}

void EntitySpatialGrid::Remove(void* item)
{
    auto known = mItemCells.find(item);
    if (known == mItemCells.end())
        return;
    std::vector<void*>& items = mCells[FindCell(known->second)].items;
    items.erase(std::find(items.begin(), items.end(), item));
    mItemCells.erase(known);
}

void EntitySpatialGrid::Clear()
{
    mCells.clear();
    mItemCells.clear();
}

bool EntitySpatialGrid::CellIntersectsCircle(const Vector2& centre, float radius, const CellCoord& cell) const
{
    const float x0 = static_cast<float>(cell.x) * mCellSize;
    const float z0 = static_cast<float>(cell.z) * mCellSize;
    if ((x0 <= centre.x && centre.x < x0 + mCellSize) || (z0 <= centre.y && centre.y < z0 + mCellSize))
        return true;
    const float nx = std::clamp(centre.x, x0, x0 + mCellSize);
    const float nz = std::clamp(centre.y, z0, z0 + mCellSize);
    const float dx = centre.x - nx;
    const float dz = centre.y - nz;
    return radius * radius >= dx * dx + dz * dz;
}

bool EntitySpatialGrid::VisitCell(const CellCoord& coord, const Visitor& visitor) const
{
    const size_t at = FindCell(coord);
    if (at == mCells.size() || mCells[at].items.empty())
        return true;
    const std::vector<void*> items = mCells[at].items;
    for (void* item : items)
        if (!visitor(item))
            return false;
    return true;
}

void EntitySpatialGrid::ForEachInRadius(const Vector2& centre, float radius, const Visitor& visitor) const
{
    const int32_t x0 = CellIndex(centre.x - radius, mCellSize), x1 = CellIndex(centre.x + radius, mCellSize);
    const int32_t z0 = CellIndex(centre.y - radius, mCellSize), z1 = CellIndex(centre.y + radius, mCellSize);
    const bool testCells = !(mCellSize > 2.0f * radius);
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t z = z0; z <= z1; ++z) {
            const CellCoord cell{x, z};
            if (testCells && !CellIntersectsCircle(centre, radius, cell))
                continue;
            if (!VisitCell(cell, visitor))
                return;
        }
}

void EntitySpatialGrid::ForEachInRect(const Vector2& a, const Vector2& b, float margin, const Visitor& visitor) const
{
    const int32_t x0 = CellIndex(std::min(a.x, b.x) - margin, mCellSize);
    const int32_t x1 = CellIndex(std::max(a.x, b.x) + margin, mCellSize);
    const int32_t z0 = CellIndex(std::min(a.y, b.y) - margin, mCellSize);
    const int32_t z1 = CellIndex(std::max(a.y, b.y) + margin, mCellSize);
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t z = z0; z <= z1; ++z)
            if (!VisitCell({x, z}, visitor))
                return;
}
