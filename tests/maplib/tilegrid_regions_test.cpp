// Copies of one 16 x 16 region between the tile grid and a flat buffer, as replicated tile
// regions make them: rows at the grid's stride, every value as it is, and an index from another
// machine that names no region copies nothing.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "maplib/tilegrid.h"
#include "support/test_support.h"

namespace {

using Region = TileGrid::RegionIndex;
using Buffer = std::array<Tile, TileGrid::kRegionTiles>;

// Every cell holds its own index (the spare cells included).
void NumberByIndex(TileGrid& grid) {
    for (size_t i = 0; i < grid.CellCount(); ++i) grid.Tiles()[i] = static_cast<Tile>(i);
}

TEST(TileGridRegions, OnWholeRegionsEveryTileIsCopiedOnce) {
    TileGrid grid(32, 32);
    NumberByIndex(grid);
    std::multiset<Tile> seen;
    for (int y = 0; y < grid.RegionsDown(); ++y) {
        for (int x = 0; x < grid.RegionsAcross(); ++x) {
            Buffer buffer{};
            grid.GetRegionTiles(Region{x, y}, buffer);
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) EXPECT_EQ(buffer[c + r * 16], grid.At(x * 16 + c, y * 16 + r));
            seen.insert(buffer.begin(), buffer.end());
        }
    }
    EXPECT_EQ(seen.size(), grid.CellCount());
    EXPECT_EQ(std::set<Tile>(seen.begin(), seen.end()).size(), grid.CellCount());
}

TEST(TileGridRegions, RowsRunAtTheGridsStride) {
    TileGrid wide(20, 16);
    NumberByIndex(wide);
    Buffer buffer{};
    wide.GetRegionTiles(Region{1, 0}, buffer);
    std::vector<Tile> row0(buffer.begin(), buffer.begin() + 16);
    std::vector<Tile> expected;
    for (int x = 16; x < 20; ++x) expected.push_back(wide.At(x, 0));
    for (int x = 0; x < 12; ++x) expected.push_back(wide.At(x, 1));
    EXPECT_EQ(row0, expected);

    // On 20 x 20 region (1, 1) reaches into the spare cells, its last tile at index 651.
    TileGrid square(20, 20);
    Buffer marks;
    marks.fill(0x1234);
    square.SetRegionTiles(Region{1, 1}, marks);
    size_t last = 0;
    for (size_t i = 0; i < square.CellCount(); ++i)
        if (square.Tiles()[i] == 0x1234) last = i;
    EXPECT_EQ(last, 651u);
}

TEST(TileGridRegions, CopiesKeepEveryValueAndRoundTrip) {
    TileGrid grid(32, 32);
    NumberByIndex(grid);
    Buffer buffer;
    buffer.fill(kNoTile);
    buffer[5] = 0;
    grid.SetRegionTiles(Region{1, 1}, buffer);
    Buffer back{};
    grid.GetRegionTiles(Region{1, 1}, back);
    EXPECT_EQ(back, buffer);
    EXPECT_EQ(grid.At(16, 16), kNoTile);
    EXPECT_EQ(grid.At(21, 16), 0);
    EXPECT_EQ(grid.At(15, 16), static_cast<Tile>(15 + 16 * 32));
}

TEST(TileGridRegions, AnIndexOutsideTheGridCopiesNothingAndIsReportedOnce) {
    testsupport::LogCapture log;
    TileGrid grid(32, 32);
    NumberByIndex(grid);
    const std::vector<Tile> before(grid.Tiles(), grid.Tiles() + grid.CellCount());
    Buffer buffer;
    buffer.fill(7);
    for (const Region region : {Region{2, 0}, Region{0, 2}, Region{-1, 0}, Region{0, -1}, Region{INT32_MAX, 0}}) {
        grid.SetRegionTiles(region, buffer);
        grid.GetRegionTiles(region, buffer);
    }
    EXPECT_EQ(std::vector<Tile>(grid.Tiles(), grid.Tiles() + grid.CellCount()), before);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(log.Count("lies outside"), 1u);

    TileGrid empty(0, 0);
    empty.GetRegionTiles(Region{0, 0}, buffer);
    EXPECT_EQ(buffer[0], 7);
}

}  // namespace
