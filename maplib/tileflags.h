#pragma once
// The flags grid that world generation keeps beside a tile map: a TileGrid of the same size
// whose cells carry flags in their high byte. The low byte keeps the grid's initial value
// (DrawLineLowByte grids excepted, which hold a value there).
#include <cstdint>

#include "maplib/tile.h"

inline constexpr uint8_t kTileFlagNoise = 0x0F;     // a random nibble, set by FillTileMap
inline constexpr uint8_t kTileFlagVisited = 0x10;   // only in private search grids, never left set
inline constexpr uint8_t kTileFlagCutOff = 0x20;    // cut off from the rest of the land
inline constexpr uint8_t kTileFlagReserved = 0x40;  // reserved; cleared by every tile painted over it
inline constexpr uint8_t kTileFlagLineMark = 0x80;  // touched by a line drawn with its mark

inline uint8_t GetTileFlags(Tile cell) { return static_cast<uint8_t>(cell >> 8); }
inline Tile SetTileFlags(Tile cell, uint8_t flags) { return static_cast<Tile>((cell & 0x00FF) | flags << 8); }
inline bool HasTileFlag(Tile cell, uint8_t flag) { return (GetTileFlags(cell) & flag) != 0; }
inline Tile WithTileFlag(Tile cell, uint8_t flag, bool on) {
    const uint8_t flags = GetTileFlags(cell);
    return SetTileFlags(cell, static_cast<uint8_t>(on ? flags | flag : flags & ~flag));
}
