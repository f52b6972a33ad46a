#pragma once
// The random pick of points that stand on usable tiles, for placing things in world generation
// and the map's site queries.
#include <span>
#include <vector>

#include "maplib/tilegrid.h"
#include "mathlib/vector.h"

// Shuffles points in place (ShufflePoints, the calling thread's generator), then takes them in
// that order while fewer than count are taken. Without both grids every point is taken;
// otherwise a point is taken unless its tile is an invalid tile (as the installed manager
// answers), where a point outside either grid, or on a cell whose flags say reserved, stands
// on the manager's invalid tile.
std::vector<Vector2> PickValidPoints(std::span<Vector2> points, int count, const TileGrid* tiles,
                                     const TileGrid* flags);
