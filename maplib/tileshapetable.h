#pragma once
// The edge and corner piece (0 ... 46) that the ground layers draw for a cell, by the 8-bit mask
// of its open neighbours (bits in maplib/tile.h). Computed at compile time.
#include <array>
#include <cstdint>

#include "maplib/tile.h"

constexpr std::array<uint8_t, 256> BuildTileShapeTable() {
    // Masks that mix sides and diagonals, once the diagonals that do not count are cleared.
    struct Mixed {
        uint8_t mask, shape;
    };
    constexpr Mixed kMixed[16] = {
        {0x42, 31}, {0x84, 32}, {0x18, 33}, {0x21, 34}, {0xC2, 35}, {0x94, 36}, {0x38, 37}, {0x61, 38},
        {0x82, 39}, {0x14, 40}, {0x28, 41}, {0x41, 42}, {0x43, 43}, {0x86, 44}, {0x29, 45}, {0x1C, 46},
    };
    std::array<uint8_t, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        // A diagonal counts only when both sides next to it are open.
        int reduced = mask;
        if (mask & (kNeighbourW | kNeighbourN)) reduced &= ~kNeighbourNW;
        if (mask & (kNeighbourN | kNeighbourE)) reduced &= ~kNeighbourNE;
        if (mask & (kNeighbourE | kNeighbourS)) reduced &= ~kNeighbourSE;
        if (mask & (kNeighbourS | kNeighbourW)) reduced &= ~kNeighbourSW;
        if ((reduced & 0xF0) == 0) {
            table[mask] = static_cast<uint8_t>(reduced);
        } else if ((reduced & 0x0F) == 0) {
            table[mask] = static_cast<uint8_t>(15 + (reduced >> 4));
        } else {
            for (const Mixed& m : kMixed)
                if (m.mask == reduced) table[mask] = m.shape;
        }
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> TileShapeTable = BuildTileShapeTable();
