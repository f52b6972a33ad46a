/*
 * Checks how points are drawn at random from a list, first without grids and then against a tile
 * grid and a flag grid. The picker shuffles the caller's list in place and takes points from its
 * front, passing over those the grids rule out. The expected results therefore depend on the seed
 * set just before each call.
 */
#include "maplib/pickvalidpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "maplib/tilepainting.h"
#include "vector_printing.h"

namespace {

std::vector<Vector2> Row(int count) {
    std::vector<Vector2> points;
    for (int i = 0; i < count; ++i) points.push_back({static_cast<float>(i) + 0.5f, 0.5f});
    return points;
}

TEST(PickValidPoints, WithoutGridsTakesTheFirstOfTheShuffledList) {
    std::vector<Vector2> points = Row(10), shuffled = Row(10);
    pcg32_srand(42);
    ShufflePoints(std::span(shuffled));
    // Reseeding with 42 gives this call the same random numbers as the shuffle above, which holds
    // as long as nothing else is drawn before the shuffle.
    pcg32_srand(42);
    const std::vector<Vector2> picked = PickValidPoints(points, 4, nullptr, nullptr);
    EXPECT_EQ(picked, std::vector<Vector2>(shuffled.begin(), shuffled.begin() + 4));
    EXPECT_EQ(points, shuffled) << "the input is shuffled in place";

    pcg32_srand(42);
    EXPECT_TRUE(PickValidPoints(points, 0, nullptr, nullptr).empty());
    EXPECT_EQ(PickValidPoints(points, 50, nullptr, nullptr).size(), 10u) << "fewer when the list runs out";
}

TEST(PickValidPoints, SkipsInvalidReservedAndOutsidePoints) {
    TileGroupManager groups;
    const uint32_t invalid = groups.AddTileGroup(0);
    groups.SetValidTileRange(invalid, 90, 99);
    groups.SetRoleGroup(TileRole::Invalid, invalid);
    groups.SetInvalidTile(99);
    InstallTileGroupManager(&groups);

    TileGrid tiles(4, 1), flags(4, 1);
    const Tile column[4] = {1, 95, 2, 3};  // column 1 holds an invalid tile
    for (int x = 0; x < 4; ++x) {
        tiles.At(x, 0) = column[x];
        flags.At(x, 0) = SetTileFlags(0, x == 2 ? kTileFlagReserved : 0);  // column 2 is reserved
    }
    // Columns 0 and 3 pass. The last four points lie outside the 4 x 1 grid: -0.5 would truncate
    // to column 0, so the range must be checked before the conversion to int, and 4.0 and 1.0 are
    // the first values past the far edges.
    std::vector<Vector2> points = {{0.5f, 0.5f},  {1.5f, 0.5f}, {2.5f, 0.5f}, {3.5f, 0.5f},
                                   {-0.5f, 0.5f}, {4.0f, 0.5f}, {0.5f, 1.0f}, {0.5f, -3.0f}};
    for (uint32_t seed : {1u, 2u, 3u}) {
        pcg32_srand(seed);
        std::vector<Vector2> picked = PickValidPoints(points, 8, &tiles, &flags);
        // The shuffle decides the order of the picks, so they are sorted before the comparison.
        std::sort(picked.begin(), picked.end(), [](Vector2 a, Vector2 b) { return a.x < b.x; });
        EXPECT_EQ(picked, (std::vector<Vector2>{{0.5f, 0.5f}, {3.5f, 0.5f}})) << seed;
    }
}

}  // namespace
