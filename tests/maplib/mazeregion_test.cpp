// Mazes over the cells of a set of nodes: the meta maze's keyed points, the walk's flood, the
// growing tree's passages, walls and dead ends, and its bias between new and old frontier cells.
#include "maplib/mazeregion.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <utility>

#include "maplib/mazegrid.h"
#include "square_cell.h"
#include "support/test_support.h"
#include "util/pcg32.h"

namespace {

using maptest::SquareCell;

constexpr Tile kA = 7, kB = 8, kBlank = 99;

struct Maze {
    TileGrid tiles{128, 128};
    MazeResults results;

    Maze() { std::fill(tiles.Tiles(), tiles.Tiles() + tiles.CellCount(), kBlank); }
    // Generates over the nodes from a fixed seed; the region made.
    MazeRegion Run(std::vector<const MapNode*> nodes, int32_t kind, int32_t bias, uint32_t seed, int32_t cellSize = 8) {
        pcg32_srand(seed);
        MazeRegion region(nodes, kind, kA, kB, bias, cellSize);
        region.Generate(&tiles, results);
        return region;
    }
    Tile At(Vector2 p) const { return tiles.At(static_cast<int>(p.x), static_cast<int>(p.y)); }
};

TEST(MazeRegion, TheMetaMazeKeysCellCornersByTheirOpenSides) {
    SquareCell cell(10, 10, 42, 42);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Maze maze;
        maze.Run({&cell.node}, 0, 0, seed, 4);
        size_t points = 0;
        for (const auto& [key, list] : maze.results) {
            ASSERT_TRUE(key != 0 && key >= -15 && key <= 15) << key;
            if (key < 0) { EXPECT_EQ(std::popcount(static_cast<unsigned>(-key)), 1) << "a dead end has one opening"; }
            for (const Vector2& p : list) {
                EXPECT_EQ(static_cast<int>(p.x - 10) % 4, 0);
                EXPECT_EQ(static_cast<int>(p.y - 10) % 4, 0);
                EXPECT_TRUE(p.x >= 10 && p.x < 42 && p.y >= 10 && p.y < 42);
            }
            points += list.size();
        }
        EXPECT_GT(points, 40u) << "the cells near the site are free";
        EXPECT_LE(points, 64u);
        EXPECT_EQ(maze.tiles.At(26, 26), kBlank) << "the meta maze paints nothing";
    }
}

TEST(MazeRegion, AllBlockedRegionsAbortTheMetaMazeAndEndEveryOtherKind) {
    SquareCell far(10, 10, 42, 42);
    far.site.x = far.site.y = 200;  // no tile of the cell lies within reach of its site
    testsupport::LogCapture log;
    for (const int32_t kind : {0, 1, 2, 3, 4}) {
        Maze maze;
        const MazeRegion region = maze.Run({&far.node}, kind, 0, 1);
        EXPECT_TRUE(region.Candidates().empty());
        EXPECT_TRUE(maze.results.empty()) << kind;
        EXPECT_EQ(maze.tiles.At(26, 26), kBlank) << kind;
    }
    EXPECT_TRUE(log.Contains("Couldn't generate any points for maze. Aborting."));
}

// Two cells far apart: the walk stays in the one it starts in, reaches all of it, answers nothing.
TEST(MazeRegion, TheWalkPaintsOnlyTheCellOfItsStart) {
    SquareCell left(5, 5, 25, 25), right(80, 80, 100, 100);
    std::set<int> started;
    for (const int32_t kind : {1, 2}) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            Maze maze;
            const MazeRegion region = maze.Run({&left.node, &right.node}, kind, 0, seed);
            EXPECT_TRUE(maze.results.empty());
            int paintedLeft = 0, paintedRight = 0, candidatesLeft = 0;
            for (const Vector2& p : region.Candidates()) {
                const bool isLeft = p.x < 50;
                candidatesLeft += isLeft;
                if (maze.At(p) == kA) ++(isLeft ? paintedLeft : paintedRight);
                EXPECT_TRUE(maze.At(p) == kA || maze.At(p) == kBlank);
            }
            ASSERT_TRUE((paintedLeft == 0) != (paintedRight == 0)) << "seed " << seed;
            if (paintedLeft) { EXPECT_EQ(paintedLeft, candidatesLeft); }
            started.insert(paintedLeft ? 0 : 1);
        }
    }
    EXPECT_EQ(started.size(), 2u) << "either cell can hold the start";
}

// Kinds 4 and 5 make the same maze from one seed with the tiles the other way round; every tile
// of the region is a passage or a wall, and each dead end is a passage.
TEST(MazeRegion, TheGrowingTreePaintsPassagesAndWallsAndListsDeadEnds) {
    SquareCell cell(10, 10, 42, 42);
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        Maze four, five;
        const MazeRegion region = four.Run({&cell.node}, 4, 0, seed);
        five.Run({&cell.node}, 5, 0, seed);
        ASSERT_FALSE(four.results.empty());
        EXPECT_EQ(four.results.begin()->first, 0);
        EXPECT_EQ(four.results.size(), 1u) << "dead ends only, under key 0";
        EXPECT_EQ(four.results, five.results);
        int passages = 0, walls = 0;
        for (const Vector2& p : region.Candidates()) {
            const Tile t = four.At(p);
            ASSERT_TRUE(t == kA || t == kB);
            (t == kB ? passages : walls) += 1;
            EXPECT_EQ(five.At(p), t == kA ? kB : kA);
        }
        EXPECT_GT(passages, 50);
        EXPECT_GT(walls, 50);
        const std::vector<Vector2>& deadEnds = four.results.at(0);
        const std::set<std::pair<float, float>> inRegion = [&] {
            std::set<std::pair<float, float>> all;
            for (const Vector2& p : region.Candidates()) all.insert({p.x, p.y});
            return all;
        }();
        for (const Vector2& p : deadEnds) {
            EXPECT_EQ(static_cast<int>(p.x - 10) % 2, 0);
            if (inRegion.count({p.x, p.y})) { EXPECT_EQ(four.At(p), kB) << p.x << "," << p.y; }
        }
    }
}

TEST(MazeRegion, TheBiasPrefersTheNewestOrTheOldestFrontierCell) {
    int newest = 0, oldest = 0;
    std::set<size_t> uniform;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        pcg32_srand(seed);
        newest += PickFrontierIndex(10, 10) == 9;
        oldest += PickFrontierIndex(10, -10) == 0;
        uniform.insert(PickFrontierIndex(10, 0));
    }
    EXPECT_GE(newest, 190);
    EXPECT_GE(oldest, 190);
    EXPECT_EQ(uniform.size(), 10u) << "bias 0 spreads over every cell, the newest included";
    pcg32_srand(1);
    EXPECT_EQ(PickFrontierIndex(1, 2147483647), 0u);
    EXPECT_EQ(PickFrontierIndex(5, -2147483647 - 1), 0u) << "an overflowing power still picks a cell";
}

}  // namespace
