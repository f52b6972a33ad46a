#pragma once
// The primitives through which world generation writes a tile map and its flags grid
// (maplib/tileflags.h): the fill, the impassable frame, the point painter, the line rasteriser
// with its two drawing forms, and the shuffle wherever a list of points or cells is randomised.
// Random draws come from the calling thread's PCG32 generator, so a run repeats from its seed.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "maplib/tile.h"
#include "maplib/tilegrid.h"
#include "mathlib/vector.h"
#include "util/pcg32.h"

// Turns a noise tile into the tile to paint at a point, given the point's noise in 0 ... 1.
using ResolveNoiseTile = Tile (*)(void* data, Tile tile, double noise);

// Every cell = tile, row by row; each flags cell loses its cut-off and reserved flags and gets a
// fresh random nibble (one draw per cell, in that order). The grids must have one size.
void FillTileMap(TileGrid& tiles, TileGrid& flags, Tile tile);

// The first and last row and column become the installed manager's default impassable tile.
void FrameTileMap(TileGrid& tiles);

// Writes tile at each point's cell (coordinates truncated) and clears the cell's reserved flag.
// A noise tile (as the installed manager answers) is resolved per point through resolve with
// the Perlin noise at an eighth of the point's coordinates; without resolve it is written as is.
// Points outside the grid are skipped. The grids must have one size.
void PaintPoints(TileGrid& tiles, TileGrid& flags, std::span<const Vector2> points, ResolveNoiseTile resolve,
                 void* data, Tile tile);

// The cells of a line from one point to another, both first clamped into a width x height
// grid: a walk of |dx| + |dy| unit steps, each appending the floored position before it moves
// along the axis that keeps it closer to the line. The end cell itself is not appended; a line
// from a point to itself is empty.
std::vector<Vector2> RasteriseLine(Vector2 from, Vector2 to, int width, int height);

// Writes tile along the line (only over invalid tiles when onlyInvalid) and sets every touched
// flags cell's line mark to mark, also where the tile was kept. The grids must have one size.
void DrawLine(TileGrid& tiles, TileGrid& flags, Vector2 from, Vector2 to, Tile tile, bool mark, bool onlyInvalid);

// The pens of thick lines: the offsets by which both ends of a line are shifted for each copy.
inline constexpr Vector2 kCrossPen[] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};  // five lines
inline constexpr Vector2 kCornerPen[] = {{0, 0}, {1, 0}, {0, 1}};                   // three lines

// DrawLine once per offset of the pen, in its order, with the mark cleared.
void DrawPenLine(TileGrid& tiles, TileGrid& flags, Vector2 from, Vector2 to, Tile tile, bool onlyInvalid,
                 std::span<const Vector2> pen);

// The same on one grid whose low byte holds the value and whose high byte holds the line mark.
void DrawLineLowByte(TileGrid& grid, Vector2 from, Vector2 to, uint8_t value, bool mark, bool onlyInvalid);

// Shuffles in place, one draw per element for lists up to 32768 (more draws per element beyond,
// as 15-bit draws are joined until they cover the count). One element draws nothing.
template <typename T>
void ShufflePoints(std::span<T> items) {
    for (size_t k = 1; k < items.size(); ++k) {
        const uint32_t seen = static_cast<uint32_t>(k + 1);
        uint32_t r = static_cast<uint32_t>(pcg32_rand()) & 0x7FFF;
        uint32_t range = 0x7FFF;
        while (range < seen && range != 0xFFFFFFFFu) {
            r = (r << 15) | (static_cast<uint32_t>(pcg32_rand()) & 0x7FFF);
            range = range * 0x8000 + 0x7FFF;
        }
        const size_t j = r % seen;
        if (j != k) std::swap(items[k], items[j]);
    }
}
