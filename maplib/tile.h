#pragma once
// The cell of every world map grid: a 16-bit value whose meaning (tile type, flags, node id)
// depends on the grid that holds it, and the neighbour bits with which masks name a cell's
// eight neighbours.
#include <cstdint>

using Tile = uint16_t;

// A new grid holds this in every cell: no tile.
inline constexpr Tile kNoTile = 0xFFFF;

// Neighbour bits of cell (x, y). The compass names are those of the debug output.
inline constexpr uint8_t kNeighbourW = 0x01;   // (x, y - 1)
inline constexpr uint8_t kNeighbourN = 0x02;   // (x + 1, y)
inline constexpr uint8_t kNeighbourE = 0x04;   // (x, y + 1)
inline constexpr uint8_t kNeighbourS = 0x08;   // (x - 1, y)
inline constexpr uint8_t kNeighbourNW = 0x10;  // (x + 1, y - 1)
inline constexpr uint8_t kNeighbourNE = 0x20;  // (x + 1, y + 1)
inline constexpr uint8_t kNeighbourSE = 0x40;  // (x - 1, y + 1)
inline constexpr uint8_t kNeighbourSW = 0x80;  // (x - 1, y - 1)
