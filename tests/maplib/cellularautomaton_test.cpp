// The cellular automaton inside one cell: seeding, the growth rule, the write into the tile map,
// and a golden run from a fixed seed.
#include "maplib/cellularautomaton.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "maplib/tileflags.h"
#include "square_cell.h"
#include "util/pcg32.h"

namespace {

using maptest::SquareCell;

constexpr Tile kUntouched = 99;

struct Grids {
    TileGrid tiles{64, 64}, flags{64, 64};
    Grids() {
        std::fill(tiles.Tiles(), tiles.Tiles() + tiles.CellCount(), kUntouched);
        std::fill(flags.Tiles(), flags.Tiles() + flags.CellCount(), Tile{kTileFlagReserved << 8});
    }
    int Written() const {
        int n = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) n += tiles.At(x, y) != kUntouched;
        return n;
    }
};

// Seeds every candidate (a count beyond them) and writes: exactly the candidates are written, each
// as a fixed cell.
void WriteEveryCandidateSeeded(const MapNode& node, Grids& grids) {
    CellularAutomaton ca(node);
    ca.Seed(0, 1000000);
    ca.WriteTiles(grids.tiles, grids.flags);
    EXPECT_EQ(grids.Written(), static_cast<int>(ca.Candidates().size()));
    for (const Vector2& p : ca.Candidates()) EXPECT_EQ(grids.tiles.At(static_cast<int>(p.x), static_cast<int>(p.y)), 5);
}

std::string States(const CellularAutomaton& ca) {
    std::string out;
    for (int y = 0; y < ca.Height(); ++y) {
        for (int x = 0; x < ca.Width(); ++x) out += static_cast<char>('0' + ca.State(x, y));
        out += '\n';
    }
    return out;
}

TEST(CellularAutomaton, OneIterationFromTheCentroidChangesOnlyItsEightNeighbours) {
    SquareCell cell(10, 10, 30, 30);
    pcg32_srand(3);
    CellularAutomaton ca(cell.node);
    ASSERT_EQ(ca.Width(), 20);
    ca.Seed(1, 0);
    ca.Run(1);
    for (int y = 0; y < ca.Height(); ++y)
        for (int x = 0; x < ca.Width(); ++x) {
            const bool centre = x == 10 && y == 10, beside = std::abs(x - 10) <= 1 && std::abs(y - 10) <= 1;
            if (centre)
                EXPECT_EQ(ca.State(x, y), CellularAutomaton::kFixed);
            else if (beside)
                EXPECT_TRUE(ca.State(x, y) >= 1 && ca.State(x, y) <= 4) << x << "," << y;
            else
                EXPECT_EQ(ca.State(x, y), 0) << x << "," << y;
        }
    Grids grids;
    ca.WriteTiles(grids.tiles, grids.flags);
    EXPECT_EQ(grids.Written(), 9);
    for (int y = 19; y <= 21; ++y)
        for (int x = 19; x <= 21; ++x) {
            EXPECT_EQ(grids.tiles.At(x, y), ca.State(x - 10, y - 10) + 1);
            EXPECT_FALSE(HasTileFlag(grids.flags.At(x, y), kTileFlagReserved));
        }
    EXPECT_TRUE(HasTileFlag(grids.flags.At(18, 18), kTileFlagReserved)) << "cells not written keep their flags";
}

// Each pass changes a cell only when a neighbour had level 3 or more before it, and never a
// fixed cell: blobs of levels 1 and 2 stop growing.
TEST(CellularAutomaton, OnlyCellsBesideLevelThreeOrMoreChange) {
    SquareCell cell(10, 10, 40, 40);
    pcg32_srand(11);
    CellularAutomaton ca(cell.node);
    ca.Seed(0, 3);
    for (int pass = 0; pass < 30; ++pass) {
        std::vector<std::vector<uint8_t>> before(ca.Width(), std::vector<uint8_t>(ca.Height()));
        for (int x = 0; x < ca.Width(); ++x)
            for (int y = 0; y < ca.Height(); ++y) before[x][y] = ca.State(x, y);
        ca.Run(1);
        for (int x = 0; x < ca.Width(); ++x)
            for (int y = 0; y < ca.Height(); ++y) {
                uint8_t m = 0;
                for (int nx = x - 1; nx <= x + 1; ++nx)
                    for (int ny = y - 1; ny <= y + 1; ++ny)
                        if ((nx != x || ny != y) && nx >= 0 && ny >= 0 && nx < ca.Width() && ny < ca.Height())
                            m = std::max(m, before[nx][ny]);
                if (before[x][y] == CellularAutomaton::kFixed || m <= 2)
                    ASSERT_EQ(ca.State(x, y), before[x][y]) << "pass " << pass << " at " << x << "," << y;
                else
                    ASSERT_TRUE(ca.State(x, y) >= 1 && ca.State(x, y) <= m);
            }
    }
}

TEST(CellularAutomaton, SeedingModes) {
    {
        // More seeds asked than there are candidates: every candidate is seeded and written.
        SquareCell cell(10, 10, 30, 30);
        Grids grids;
        WriteEveryCandidateSeeded(cell.node, grids);
    }
    {
        // The outline is fixed; enough passes fill the inside, and every candidate is written.
        SquareCell cell(10, 10, 30, 30);
        pcg32_srand(5);
        CellularAutomaton ca(cell.node);
        ca.Seed(3, 0);
        EXPECT_EQ(ca.State(0, 0), CellularAutomaton::kFixed);
        EXPECT_EQ(ca.State(19, 7), CellularAutomaton::kFixed) << "the far edges are clamped onto the grid";
        EXPECT_EQ(ca.State(10, 10), 0);
        ca.Run(200);
        Grids grids;
        ca.WriteTiles(grids.tiles, grids.flags);
        EXPECT_EQ(grids.Written(), static_cast<int>(ca.Candidates().size()));
        for (const Vector2& p : ca.Candidates()) {
            const Tile t = grids.tiles.At(static_cast<int>(p.x), static_cast<int>(p.y));
            EXPECT_TRUE(t >= 2 && t <= 5) << p.x << "," << p.y;
        }
    }
    {
        // Fewer than one pass runs none; a count below 1 seeds nothing; a centroid off the grid
        // seeds nothing.
        SquareCell cell(10, 10, 30, 30);
        cell.node.centroid = {-500.0f, 1e30f};
        CellularAutomaton ca(cell.node);
        ca.Seed(2, 0);
        ca.Run(-3);
        EXPECT_EQ(ca.State(10, 10), CellularAutomaton::kFixed);
        EXPECT_EQ(ca.State(11, 10), 0);
        ca.Seed(0, -1);
        ca.Seed(1, 0);
        Grids grids;
        ca.WriteTiles(grids.tiles, grids.flags);
        EXPECT_EQ(grids.Written(), 1);
    }
}

// A box whose minimum is not whole: its first whole column lies outside the outline, so every
// candidate has a local cell at or right of the grid's origin, and nothing is written beyond.
TEST(CellularAutomaton, ABoxOffTheWholeNumbersWritesOnlyItsCandidates) {
    SquareCell cell(10.5f, 10.5f, 30.5f, 30.5f);
    Grids grids;
    WriteEveryCandidateSeeded(cell.node, grids);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(grids.tiles.At(10, i), kUntouched);
        EXPECT_EQ(grids.tiles.At(i, 10), kUntouched);
    }
    EXPECT_EQ(grids.tiles.At(11, 11), 5);
}

TEST(CellularAutomaton, AFixedSeedGivesTheSameGrid) {
    SquareCell cell(4, 4, 16, 14);
    pcg32_srand(12345);
    CellularAutomaton ca(cell.node);
    ca.Seed(0, 2);
    ca.Run(4);
    EXPECT_EQ(States(ca),
              "000000000000\n"
              "242110000000\n"
              "442440000000\n"
              "444343000000\n"
              "144111330000\n"
              "443331122000\n"
              "444221433000\n"
              "432344134112\n"
              "321214444331\n"
              "000343444221\n");
}

TEST(CellularAutomaton, ANodeWithoutOutlineIsEmpty) {
    MapNode node;
    CellularAutomaton ca(node);
    ca.Seed(3, 0);
    ca.Seed(0, 5);
    ca.Run(10);
    Grids grids;
    ca.WriteTiles(grids.tiles, grids.flags);
    EXPECT_EQ(ca.Width(), 0);
    EXPECT_EQ(grids.Written(), 0);
}

}  // namespace
