#include "maplib/tileshapetable.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(TileShapeTable, NamedEntries) {
    EXPECT_EQ(TileShapeTable[0xFF], 15);
    EXPECT_EQ(TileShapeTable[0x00], 0);
    EXPECT_EQ(TileShapeTable[0x10], 16);
    EXPECT_EQ(TileShapeTable[0x52], 31);
}

// Every entry against the rule: a diagonal counts only when neither side next to it is open;
// sides alone give 0..15, diagonals alone 16..30, the sixteen mixed masks 31..46.
TEST(TileShapeTable, EveryEntryFollowsTheReducedMask) {
    const std::pair<int, int> mixed[] = {{0x42, 31}, {0x84, 32}, {0x18, 33}, {0x21, 34}, {0xC2, 35}, {0x94, 36},
                                         {0x38, 37}, {0x61, 38}, {0x82, 39}, {0x14, 40}, {0x28, 41}, {0x41, 42},
                                         {0x43, 43}, {0x86, 44}, {0x29, 45}, {0x1C, 46}};
    // Diagonal bit and the two sides beside it.
    const int diagonals[4][2] = {{0x10, 0x01 | 0x02}, {0x20, 0x02 | 0x04}, {0x40, 0x04 | 0x08}, {0x80, 0x08 | 0x01}};
    std::set<int> shapes;
    for (int mask = 0; mask < 256; ++mask) {
        int reduced = mask;
        for (const auto& d : diagonals)
            if (mask & d[1]) reduced &= ~d[0];
        int expected = -1;
        if ((reduced & 0xF0) == 0)
            expected = reduced;
        else if ((reduced & 0x0F) == 0)
            expected = 15 + (reduced >> 4);
        for (const auto& [m, shape] : mixed)
            if (m == reduced) expected = shape;
        ASSERT_NE(expected, -1) << "reduced mask " << reduced << " has no shape";
        EXPECT_EQ(TileShapeTable[mask], expected) << "mask " << mask;
        shapes.insert(TileShapeTable[mask]);
    }
    EXPECT_EQ(shapes.size(), 47u);
    EXPECT_EQ(*shapes.rbegin(), 46);
}

}  // namespace
