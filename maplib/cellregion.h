#pragma once
// The region that the cellular automaton and the mazes work in: the bounding box of one or more
// Voronoi cells, the private grid laid over it, and the region's tiles, the whole points near
// each cell's site that lie inside its outline.
#include <cstdint>
#include <span>
#include <vector>

#include "maplib/boostmap/mapnode.h"
#include "mathlib/vector.h"

struct CellRegionBox {
    float minX, minY, maxX, maxY;  // inverted (min above max) while no point widened it

    CellRegionBox();
    void Widen(std::span<const Vector2> outline);
    bool IsEmpty() const { return !(minX <= maxX && minY <= maxY); }
    // The private grid's size: trunc(max - min) on each axis; 0 x 0 for an empty box, and for a
    // box whose grid would hold more cells than a TileGrid may.
    int GridWidth() const;
    int GridHeight() const;
    // The private grid's cell of a tile point, truncated toward zero; false when the grid of the
    // given size does not hold it.
    bool LocalCell(Vector2 p, int width, int height, int& x, int& y) const;
};

// A cell's outline and its site, whose tiles a region holds.
struct CellRegionArea {
    std::span<const Vector2> outline;
    Vector2 site;
};
// The area of a node, when it has an outline and a site.
bool CellAreaOf(const MapNode& node, CellRegionArea& out);

// The region's tiles: for each whole i from trunc(minX) while i < trunc(maxX) - 1 and inside it
// each whole j likewise, then for each area in order, (i, j) when it lies closer than 20 to the
// area's site and inside its outline (a point inside two outlines comes twice). Only the part
// of the box near a site is scanned; the points are those of the whole scan.
std::vector<Vector2> CellRegionTiles(const CellRegionBox& box, std::span<const CellRegionArea> areas);
