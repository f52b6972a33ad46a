/*
 * Checks the painting helpers that write tiles and their flags into two grids of equal size: line
 * drawing, filling, framing, painting at points and shuffling. The fixture installs a manager that
 * makes tile 0 invalid, 50 to 59 noise tiles and 3 the default impassable tile, because the
 * helpers look these up there. Filling and shuffling draw from the shared pcg32 generator, so
 * their tests seed it, run the helper, seed it again and replay the draws.
 */
#include "maplib/tilepainting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "mathlib/noise.h"
#include "support/test_support.h"

namespace {

// Cuts each point to the cell it lies in. The cast rounds toward zero, which is the right cell as
// long as points are not negative.
std::vector<std::pair<int, int>> Cells(const std::vector<Vector2>& points) {
    std::vector<std::pair<int, int>> cells;
    for (const Vector2& p : points) cells.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
    return cells;
}

using CellList = std::vector<std::pair<int, int>>;

TEST(RasteriseLine, WalksUnitStepsWithoutTheEndCell) {
    struct Case {
        const char* what;
        Vector2 from, to;
        CellList cells;
    };
    // Each step moves along one axis, so a line has as many cells as the two distances added. From
    // cell (2, 1) to (0, 3) that is 2 + 2 = 4. Ends are clamped to the 4 x 4 grid first: x = 10
    // becomes 3, which is then left out as the end cell.
    const Case cases[] = {
        {"horizontal", {0, 0}, {3, 0}, {{0, 0}, {1, 0}, {2, 0}}},
        {"diagonal between cell centres", {2.5f, 1.5f}, {0.5f, 3.5f}, {{2, 1}, {2, 2}, {1, 2}, {1, 3}}},
        {"end clamped to the last column", {1, 1}, {10, 1}, {{1, 1}, {2, 1}}},
        {"start clamped to the first column", {-5, 2}, {2, 2}, {{0, 2}, {1, 2}}},
        {"a point to itself", {1, 1}, {1, 1}, {}},
        {"non-finite", {std::nanf(""), 1}, {2, 2}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Cells(RasteriseLine(c.from, c.to, 4, 4)), c.cells) << c.what;
    EXPECT_TRUE(RasteriseLine({0, 0}, {3, 0}, 0, 4).empty()) << "an empty grid has no cells";
}

class Painting : public ::testing::Test {
protected:
    void SetUp() override {
        const uint32_t invalid = groups.AddTileGroup(0);
        groups.SetValidTileRange(invalid, 0, 0);  // tile 0 is invalid
        groups.SetRoleGroup(TileRole::Invalid, invalid);
        const uint32_t noise = groups.AddTileGroup(0);
        groups.SetValidTileRange(noise, 50, 59);
        groups.SetRoleGroup(TileRole::Noise, noise);
        // Differs from the tiles painted below, so the frame can be told from the fill.
        groups.SetDefaultImpassableTile(3);
        InstallTileGroupManager(&groups);
    }
    TileGroupManager groups;
    TileGrid tiles{4, 3};
    TileGrid flags{4, 3};
};

TEST_F(Painting, DrawLineKeepsValidTilesWhenAskedButAlwaysSetsTheMark) {
    for (int x = 0; x < 4; ++x) tiles.At(x, 1) = x == 1 ? 7 : 0;
    // The first flag keeps valid tiles and the second is the value the line mark is set to.
    DrawLine(tiles, flags, {0, 1}, {3, 1}, 9, true, true);
    EXPECT_EQ(tiles.At(0, 1), 9);
    EXPECT_EQ(tiles.At(1, 1), 7) << "valid tile kept";
    EXPECT_EQ(tiles.At(2, 1), 9);
    EXPECT_EQ(tiles.At(3, 1), 0) << "end cell not drawn";
    for (int x = 0; x < 3; ++x) EXPECT_TRUE(HasTileFlag(flags.At(x, 1), kTileFlagLineMark)) << x;

    DrawLine(tiles, flags, {0, 1}, {3, 1}, 8, false, false);
    EXPECT_EQ(tiles.At(1, 1), 8);
    EXPECT_FALSE(HasTileFlag(flags.At(1, 1), kTileFlagLineMark)) << "mark cleared";
    // A new grid is full of kNoTile, so the low byte starts as 0xFF.
    EXPECT_EQ(flags.At(1, 1) & 0xFF, 0xFF) << "low byte untouched";

    // Here one grid carries the tile in the low byte and the flags in the high byte. 0xFF00 takes
    // the new tile and keeps its flags; 0x0005 keeps its tile and gains the mark, giving 0x8005.
    TileGrid grid(4, 1);
    grid.At(0, 0) = 0xFF00;  // low byte 0: invalid
    grid.At(1, 0) = 0x0005;
    DrawLineLowByte(grid, {0, 0}, {2, 0}, 0x21, true, true);
    EXPECT_EQ(grid.At(0, 0), 0xFF21);
    EXPECT_EQ(grid.At(1, 0), 0x8005);
}

TEST_F(Painting, FillDrawsOneNibblePerCellInRowOrderAndClearsReservedAndCutOff) {
    for (size_t i = 0; i < flags.CellCount(); ++i)
        flags.Tiles()[i] = SetTileFlags(0x3C, kTileFlagReserved | kTileFlagCutOff | kTileFlagLineMark);
    pcg32_srand(1234);
    FillTileMap(tiles, flags, 5);
    // The same seed repeats the fill's 12 draws, one for each visible cell. The loops must run row
    // by row, or the nibbles would land on other cells.
    pcg32_srand(1234);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(tiles.At(x, y), 5);
            EXPECT_EQ(flags.At(x, y),
                      SetTileFlags(0x3C, static_cast<uint8_t>(kTileFlagLineMark | pcg32_boundedrand(16))))
                << x << "," << y;
        }
    }
}

TEST_F(Painting, FrameUsesTheDefaultImpassableTile) {
    FillTileMap(tiles, flags, 1);
    FrameTileMap(tiles);
    // In a 4 x 3 grid only (1, 1) and (2, 1) are not on the border.
    const Tile expected[3][4] = {{3, 3, 3, 3}, {3, 1, 1, 3}, {3, 3, 3, 3}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(tiles.At(x, y), expected[y][x]) << x << "," << y;
}

TEST_F(Painting, PaintPointsSkipsPointsOutsideAndResolvesNoiseTiles) {
    for (size_t i = 0; i < flags.CellCount(); ++i) flags.Tiles()[i] = SetTileFlags(0, kTileFlagReserved);
    const float inf = std::numeric_limits<float>::infinity();
    // Only the first point is inside, in cell (1, 2). 4 and 3 are one past the last column and
    // row, and 1e30, NaN and infinity have no int value, so they must be rejected before a cast.
    const std::vector<Vector2> points = {{1.7f, 2.2f},       {-3, 1},  {4, 0}, {0, 3}, {1e30f, 1},
                                         {std::nanf(""), 0}, {1, -inf}};
    PaintPoints(tiles, flags, points, nullptr, nullptr, 6);
    EXPECT_EQ(tiles.At(1, 2), 6);
    EXPECT_FALSE(HasTileFlag(flags.At(1, 2), kTileFlagReserved));
    int painted = 0;
    for (size_t i = 0; i < tiles.CellCount(); ++i) painted += tiles.Tiles()[i] == 6;
    EXPECT_EQ(painted, 1) << "only the point inside was painted";

    struct Seen {
        std::vector<double> noise;
    } seen;
    // A plain callback cannot capture, so the list of noise values comes in through data. Adding
    // 100 shows that the returned tile is painted: 55 becomes 155.
    const ResolveNoiseTile resolve = [](void* data, Tile tile, double noise) -> Tile {
        static_cast<Seen*>(data)->noise.push_back(noise);
        return static_cast<Tile>(tile + 100);
    };
    const std::vector<Vector2> noisy = {{3.5f, 0.25f}, {9, 9}, {0, 1}};
    PaintPoints(tiles, flags, noisy, resolve, &seen, 55);
    EXPECT_EQ(tiles.At(3, 0), 155);
    EXPECT_EQ(tiles.At(0, 1), 155);
    const PerlinNoise reference;
    // Two values for three points: (9, 9) is skipped before the resolver is called. Noise is taken
    // at the uncut position / 8, so x = 3.5 gives 0.4375.
    EXPECT_EQ(seen.noise, (std::vector<double>{reference.Noise(3.5 / 8, 0.25 / 8, 0), reference.Noise(0, 1.0 / 8, 0)}));

    TileGrid other(5, 3);
    testsupport::AssertCounter asserts;
    // Grids of different sizes are refused as a whole, so (0, 1) keeps its 155 and is not set to
    // 7.
    PaintPoints(tiles, other, noisy, resolve, &seen, 7);
    EXPECT_EQ(asserts.Count(), 1u) << "grids of two sizes";
    EXPECT_EQ(tiles.At(0, 1), 155);
}

TEST(ShufflePoints, DrawsOncePerElementAfterTheFirst) {
    // Gives the number that follows a known count of draws. Comparing it with the next real draw
    // tells how many the shuffle used.
    auto drawsAfter = [](uint32_t seed, int skipped) {
        pcg32_srand(seed);
        for (int i = 0; i < skipped; ++i) pcg32_rand();
        return pcg32_rand();
    };
    std::vector<Vector2> one = {{1, 1}};
    pcg32_srand(7);
    ShufflePoints(std::span(one));
    // Stored first because drawsAfter seeds the same generator again, and the order in which
    // arguments are evaluated is not fixed.
    int next = pcg32_rand();
    EXPECT_EQ(next, drawsAfter(7, 0)) << "one element draws nothing";

    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::vector<Vector2> two = {{0, 0}, {1, 1}};
        pcg32_srand(seed);
        // Looks ahead at the draw the shuffle will make; the second seeding puts the generator
        // back.
        const bool swap = pcg32_rand() % 2 == 0;  // j = r mod 2; j = 0 swaps
        pcg32_srand(seed);
        ShufflePoints(std::span(two));
        EXPECT_EQ(two[0].x, swap ? 1 : 0) << seed;
        next = pcg32_rand();
        EXPECT_EQ(next, drawsAfter(seed, 1)) << "two elements draw once";
    }

    std::vector<int64_t> many(100);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int64_t>(i);
    pcg32_srand(11);
    ShufflePoints(std::span(many));
    next = pcg32_rand();
    // 100 elements need 99 draws.
    EXPECT_EQ(next, drawsAfter(11, 99));
    std::vector<int64_t> sorted = many;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, each number from 0 to 99 must be there once, so the shuffle neither lost nor
    // doubled an element.
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], static_cast<int64_t>(i));
    EXPECT_NE(many, sorted);
}

}  // namespace
