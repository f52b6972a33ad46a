/*
 * Writes tiles and their flags cell by cell, for whole maps, point lists and lines. Functions that
 * take two grids first check that the sizes match and otherwise write nothing. Lines go through
 * WalkLine, which gets the cells from RasteriseLine and passes integer coordinates to a lambda
 * that decides what to store. Which tiles count as noise or invalid is asked of the current tile
 * group manager.
 */
#include "maplib/tilepainting.h"

#include <algorithm>
#include <cmath>

#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "mathlib/noise.h"
#include "systemlib/assert.h"

namespace {

// The painters index both grids with the tile map's coordinates.
bool SameSize(const TileGrid& tiles, const TileGrid& flags) {
    const bool same = tiles.Width() == flags.Width() && tiles.Height() == flags.Height();
    ORVU_ASSERT(same);
    return same;
}

// x clamped into 0 ... size - 1 (a size of 0 or less gives an empty grid, never called).
float ClampInto(float x, int size) {
    if (x < 0.0f) return 0.0f;
    if (x >= static_cast<float>(size)) return static_cast<float>(size - 1);
    return x;
}

// Draws the line and hands each touched cell, clamped and floored, to write.
template <typename Write>
void WalkLine(const TileGrid& grid, Vector2 from, Vector2 to, Write write) {
    if (grid.Width() <= 0 || grid.Height() <= 0) return;
    // Clamped again because unit steps from a fractional start can leave the grid: from (0.9, 0)
    // to (0, 10), x steps to -0.1 partway, which floors to -1.
    for (const Vector2& p : RasteriseLine(from, to, grid.Width(), grid.Height())) {
        write(static_cast<int>(std::floor(ClampInto(p.x, grid.Width()))),
              static_cast<int>(std::floor(ClampInto(p.y, grid.Height()))));
    }
}

}  // namespace

void FillTileMap(TileGrid& tiles, TileGrid& flags, Tile tile) {
    if (!SameSize(tiles, flags)) return;
    for (int y = 0; y < tiles.Height(); ++y) {
        for (int x = 0; x < tiles.Width(); ++x) {
            tiles.At(x, y) = tile;
            // The old bits are cleared first because or-ing can only add: a leftover 5 with a draw
            // of 2 would give 7. Other flags survive.
            const uint8_t kept = GetTileFlags(flags.At(x, y)) & ~(kTileFlagCutOff | kTileFlagReserved | kTileFlagNoise);
            flags.At(x, y) = SetTileFlags(flags.At(x, y), static_cast<uint8_t>(kept | pcg32_boundedrand(16)));
        }
    }
}

void FrameTileMap(TileGrid& tiles) {
    const Tile wall = GetTileGroupManager().GetDefaultImpassableTile();
    const int w = tiles.Width(), h = tiles.Height();
    // In an empty grid, w - 1 or h - 1 would index cell -1.
    if (w <= 0 || h <= 0) return;
    for (int y = 0; y < h; ++y) tiles.At(0, y) = tiles.At(w - 1, y) = wall;
    for (int x = 0; x < w; ++x) tiles.At(x, 0) = tiles.At(x, h - 1) = wall;
}

void PaintPoints(TileGrid& tiles, TileGrid& flags, std::span<const Vector2> points, ResolveNoiseTile resolve,
                 void* data, Tile tile) {
    if (!SameSize(tiles, flags)) return;
    const bool noise = GetTileGroupManager().IsNoiseTile(tile);
    for (const Vector2& p : points) {
        // Truncation goes towards zero, so -0.5 lands in cell 0 and is painted, while -1 is
        // skipped.
        const float tx = std::trunc(p.x), ty = std::trunc(p.y);
        // Compared as floats first: a far or non-finite coordinate has no integer cell.
        if (!(tx >= 0.0f && ty >= 0.0f && tx < static_cast<float>(tiles.Width()) &&
              ty < static_cast<float>(tiles.Height())))
            continue;
        const int x = static_cast<int>(tx), y = static_cast<int>(ty);
        flags.At(x, y) = WithTileFlag(flags.At(x, y), kTileFlagReserved, false);
        Tile painted = tile;
        if (noise && resolve) {
            // Sampled at the untruncated point, so two points in one cell can resolve differently;
            // (20, 4) samples the noise at (2.5, 0.5).
            const float nx = p.x * (1.0f / 64.0f) * 8.0f, ny = p.y * (1.0f / 64.0f) * 8.0f;
            painted = resolve(data, tile, GetPerlinNoiseOrDefault().Noise(nx, ny, 0.0));
        }
        tiles.At(x, y) = painted;
    }
}

std::vector<Vector2> RasteriseLine(Vector2 from, Vector2 to, int width, int height) {
    std::vector<Vector2> points;
    if (width <= 0 || height <= 0) return points;
    from = {ClampInto(from.x, width), ClampInto(from.y, height)};
    to = {ClampInto(to.x, width), ClampInto(to.y, height)};
    const float dx = std::fabs(to.x - from.x), dy = std::fabs(to.y - from.y);
    // An axis without distance gets -1 but is never stepped along, as the comparison below then
    // picks the other axis each time.
    const float stepX = to.x > from.x ? 1.0f : -1.0f, stepY = to.y > from.y ? 1.0f : -1.0f;
    float e = 0.0f;
    Vector2 p = from;
    for (int64_t i = 0; static_cast<float>(i) < dx + dy; ++i) {
        points.push_back({std::floor(p.x), std::floor(p.y)});
        // e is dy times the x steps minus dx times the y steps, so 0 means on the line; the step
        // that leaves the smaller |e| wins, and a tie moves y. From (0, 0) to (2, 1), e runs 0, 1,
        // -1, 0 and the cells are (0, 0), (1, 0), (1, 1).
        if (std::fabs(e - dx) > std::fabs(e + dy)) {
            p.x += stepX;
            e += dy;
        } else {
            p.y += stepY;
            e -= dx;
        }
    }
    return points;
}

void DrawLine(TileGrid& tiles, TileGrid& flags, Vector2 from, Vector2 to, Tile tile, bool mark, bool onlyInvalid) {
    if (!SameSize(tiles, flags)) return;
    const TileGroupManager& groups = GetTileGroupManager();
    WalkLine(tiles, from, to, [&](int x, int y) {
        if (!onlyInvalid || groups.IsInvalidTile(tiles.At(x, y))) tiles.At(x, y) = tile;
        flags.At(x, y) = WithTileFlag(flags.At(x, y), kTileFlagLineMark, mark);
    });
}

void DrawPenLine(TileGrid& tiles, TileGrid& flags, Vector2 from, Vector2 to, Tile tile, bool onlyInvalid,
                 std::span<const Vector2> pen) {
    // Each shifted copy is clamped on its own, so at x = 0 the offset -1 falls back onto column 0.
    // With onlyInvalid, later copies test the tiles that earlier ones wrote.
    for (const Vector2& offset : pen) DrawLine(tiles, flags, from + offset, to + offset, tile, false, onlyInvalid);
}

void DrawLineLowByte(TileGrid& grid, Vector2 from, Vector2 to, uint8_t value, bool mark, bool onlyInvalid) {
    const TileGroupManager& groups = GetTileGroupManager();
    WalkLine(grid, from, to, [&](int x, int y) {
        Tile cell = grid.At(x, y);
        // Only the low byte is tested and replaced, as the high byte holds flags: 0x0503 with
        // value 0x2A becomes 0x052A.
        if (!onlyInvalid || groups.IsInvalidTile(cell & 0xFF)) cell = static_cast<Tile>((cell & 0xFF00) | value);
        grid.At(x, y) = WithTileFlag(cell, kTileFlagLineMark, mark);
    });
}
