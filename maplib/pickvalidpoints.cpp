/*
 * Picks random points by shuffling the caller's span and walking it from the front until enough
 * have passed the tile test.
 */
#include "maplib/pickvalidpoints.h"

#include <cmath>

#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "maplib/tilepainting.h"

namespace {
bool Inside(const TileGrid& grid, Vector2 p) {
    return p.x >= 0.0f && p.y >= 0.0f && p.x < static_cast<float>(grid.Width()) &&
           p.y < static_cast<float>(grid.Height());
}
}  // namespace

std::vector<Vector2> PickValidPoints(std::span<Vector2> points, int count, const TileGrid* tiles,
                                     const TileGrid* flags) {
    ShufflePoints(points);
    const TileGroupManager& groups = GetTileGroupManager();
    const Tile invalid = groups.GetInvalidTile();
    std::vector<Vector2> picked;
    for (const Vector2& p : points) {
        // The signed comparison makes a zero or negative count pick nothing, though the shuffle
        // has already reordered the points.
        if (static_cast<int64_t>(picked.size()) >= count) break;
        if (!tiles || !flags) {
            picked.push_back(p);
            continue;
        }
        Tile tile = invalid;
        // Bounds are tested on the floats, before truncation: -0.5 would otherwise become cell 0
        // and pass.
        if (Inside(*tiles, p) && Inside(*flags, p)) {
            const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
            if (!HasTileFlag(flags->At(x, y), kTileFlagReserved)) tile = tiles->At(x, y);
        }
        if (!groups.IsInvalidTile(tile)) picked.push_back(p);
    }
    return picked;
}
