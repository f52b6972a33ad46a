/*
 * Checks TileGrid in three areas: how it allocates cells, how it turns them into Base64 text and
 * back, and how it builds bit masks from a cell's surroundings. Storage is rounded up to whole 16
 * x 16 regions, while the text covers just width x height cells after a 9-byte header. The mask
 * tests share a 3 x 3 grid and a tile group manager, which must be installed first because the
 * land and valid masks ask it about each neighbour.
 */
#include "maplib/tilegrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "maplib/tilegroupmanager.h"
#include "support/test_support.h"
#include "util/compressedstring.h"

namespace {

// Text of the condition that fails when the decoded length is wrong. It is matched in the log, so
// it has to stay letter for letter as the grid reports it.
const char kLengthAssert[] = "decoded_string.length() == offset + mWidth * mHeight * sizeof( Tile )";

// Copies the whole allocation, spare cells included, and not just width x height.
std::vector<Tile> Cells(const TileGrid& grid) { return {grid.Tiles(), grid.Tiles() + grid.CellCount()}; }

// Gives each cell a value of its own, starting at 1, so a shifted or swapped cell shows up. In the
// largest grid used here, 512 cells, the last value is 511 * 7 + 1 = 3578.
void Number(TileGrid& grid) {
    for (size_t i = 0; i < grid.CellCount(); ++i) grid.Tiles()[i] = static_cast<Tile>(i * 7 + 1);
}

TEST(TileGrid, AllocatesWholeRegionsOfNoTile) {
    struct Case {
        int width, height, across, down;
        size_t cells;
    };
    // 17 columns need two regions across, so 2 * 1 * 256 = 512 cells. For 0 x 5 one region down
    // remains but none across, which leaves no cells.
    for (const Case& c : {Case{3, 2, 1, 1, 256}, Case{17, 16, 2, 1, 512}, Case{16, 33, 1, 3, 768}, Case{0, 0, 0, 0, 0},
                          Case{0, 5, 0, 1, 0}}) {
        TileGrid grid(c.width, c.height);
        EXPECT_EQ(grid.Width(), c.width);
        EXPECT_EQ(grid.Height(), c.height);
        EXPECT_EQ(grid.RegionsAcross(), c.across) << c.width << "x" << c.height;
        EXPECT_EQ(grid.RegionsDown(), c.down) << c.width << "x" << c.height;
        ASSERT_EQ(grid.CellCount(), c.cells) << c.width << "x" << c.height;
        const std::vector<Tile> cells = Cells(grid);
        EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](Tile t) { return t == kNoTile; }));
    }
    // The text holds 3 * 2 cells of two bytes after the header, not the 256 allocated.
    EXPECT_EQ(Base64Decode(TileGrid(3, 2).GetStringEncode()).size(), 9u + 12u);
}

TEST(TileGrid, SizesThatCannotBeHeldAreReportedAndGiveAnEmptyGrid) {
    // The last one's width x height fits, but not once rounded up to whole regions.
    const int sizes[][2] = {{-1, 4}, {4, -1}, {-16, -16}, {65536, 65536}, {1, 134217727}};
    // Each side needs its own sign check, as -16 * -16 is a harmless-looking 256. 1 x 134217727
    // rounds up to 16 x 134217728 = 2^31, one more than an int holds.
    for (const auto& size : sizes) {
        testsupport::LogCapture log;
        testsupport::AssertCounter asserts;
        TileGrid grid(size[0], size[1]);
        EXPECT_EQ(asserts.Count(), 1u) << size[0] << "x" << size[1];
        EXPECT_TRUE(log.Contains("cannot be held"));
        EXPECT_EQ(grid.Width(), 0);
        EXPECT_EQ(grid.Height(), 0);
        EXPECT_EQ(grid.CellCount(), 0u);
        EXPECT_FALSE(grid.IsInside(0, 0));
        // Even an empty grid writes its header.
        EXPECT_EQ(Base64Decode(grid.GetStringEncode()).size(), 9u);
    }
}

TEST(TileGrid, TextFormIsBase64OfTheVersionedCells) {
    TileGrid one(1, 1);
    // The two bytes differ, so the expected text also pins their order.
    one.At(0, 0) = 0x0102;
    EXPECT_EQ(one.GetStringEncode(), "VlJTTgABAAAAAgE=");

    TileGrid source(17, 3), copy(17, 3);
    Number(source);
    testsupport::AssertCounter asserts;
    copy.SetFromString(source.GetStringEncode());
    EXPECT_EQ(asserts.Count(), 0u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 17; ++x) EXPECT_EQ(copy.At(x, y), source.At(x, y));
    // Row 3 is past the height, so this reads index 51, the first spare cell. The source holds 358
    // there, which would show if spare cells travelled.
    EXPECT_EQ(copy.At(0, 3), kNoTile) << "spare cells are neither written nor read";
}

TEST(TileGrid, TextsThatDoNotFitAreReported) {
    TileGrid small(2, 2), wide(5, 2);
    Number(small);
    Number(wide);
    const std::vector<uint8_t> cellsOnly(8, 0x11);
    struct Case {
        const char* what;
        std::string text;
        const char* report;  // null: nothing reported
        int cellsLoaded;     // of the 3 x 2 grid
    };
    // A 3 x 2 grid expects 9 + 12 = 21 bytes. The 2 x 2 text has 17 and loads nothing; the 5 x 2
    // text has 29 and fills all six cells. A later version loads nothing and raises no assert.
    const Case cases[] = {
        {"a smaller grid's text", small.GetStringEncode(), kLengthAssert, 0},
        {"a larger grid's text loads its first cells", wide.GetStringEncode(), kLengthAssert, 6},
        {"cells without the header", Base64Encode(cellsOnly.data(), cellsOnly.size()), "version > 0", 0},
        {"version 0", "VlJTTgAAAAAAAgE=", "version > 0", 0},
        {"not Base64", "%%%%", "version > 0", 0},
        {"empty", "", "version > 0", 0},
        {"the header cut short", "VlJTTgAB", "version > 0", 0},
        {"a later version", "VlJTTgACAAAAAgE=", nullptr, 0},
    };
    for (const Case& c : cases) {
        TileGrid grid(3, 2);
        testsupport::LogCapture log;
        testsupport::AssertCounter asserts;
        grid.SetFromString(c.text);
        EXPECT_EQ(asserts.Count(), c.report ? 1u : 0u) << c.what;
        if (c.report) {
            EXPECT_TRUE(log.Contains(c.report)) << c.what;
        }
        for (int i = 0; i < 6; ++i) {
            // Cells load in flat order, not by position: cell 5 is (0, 1) in the wide grid but (2,
            // 1) in this one.
            const Tile expected = i < c.cellsLoaded ? wide.Tiles()[i] : kNoTile;
            EXPECT_EQ(grid.Tiles()[i], expected) << c.what << ", cell " << i;
        }
    }
}

// Grid with marked cells:  y=0: 1 1 0      the masks' bits name neighbours by (dx, dy):
//                          y=1: 1 9 1      W (0,-1) N (1,0) E (0,1) S (-1,0)
//                          y=2: 0 1 1      NW (1,-1) NE (1,1) SE (-1,1) SW (-1,-1)
class NeighbourMasks : public ::testing::Test {
protected:
    void SetUp() override {
        const Tile cells[3][3] = {{1, 1, 0}, {1, 9, 1}, {0, 1, 1}};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) grid.At(x, y) = cells[y][x];
        // The land group holds tile 1 alone. Its new range [0, 0] is replaced, and 0 is excluded
        // as well.
        const uint32_t land = groups.AddTileGroup(0);
        groups.SetValidTileRange(land, 1, 1);
        groups.AddInvalidTile(land, 0);
        groups.SetRoleGroup(TileRole::Land, land);
        const uint32_t invalid = groups.AddTileGroup(0);  // holds 0
        groups.SetRoleGroup(TileRole::Invalid, invalid);
        // The masks find their groups through the installed manager, so this has to come before
        // any test body.
        InstallTileGroupManager(&groups);
    }
    TileGroupManager groups;
    TileGrid grid{3, 3};
};

TEST_F(NeighbourMasks, EachVariantTestsTheEightNeighboursInsideTheGrid) {
    const uint8_t centre = kNeighbourW | kNeighbourN | kNeighbourE | kNeighbourS | kNeighbourNE | kNeighbourSW;
    EXPECT_EQ(grid.GetMatchingNeighbourMask(1, 1, 1), centre);
    EXPECT_EQ(grid.GetLandNeighbourMask(1, 1), centre);
    // Tile 9 or 1 counts as valid; only the two 0 cells, at (2, 0) and (0, 2), lose their bits.
    EXPECT_EQ(grid.GetValidNeighbourMask(1, 1), 0xFF & ~(kNeighbourNW | kNeighbourSE));
    EXPECT_EQ(grid.GetMatchingNeighbourMask(9, 0, 0), kNeighbourNE) << "the cell itself is never tested";
    // At the corners at most three neighbours exist.
    EXPECT_EQ(grid.GetValidNeighbourMask(0, 0), kNeighbourN | kNeighbourE | kNeighbourNE);
    EXPECT_EQ(grid.GetValidNeighbourMask(2, 2), kNeighbourW | kNeighbourS | kNeighbourSW);
    EXPECT_EQ(grid.GetMatchingNeighbourMask(1, 2, 0), kNeighbourE | kNeighbourS);
    // The cell asked about may itself lie outside: from (-1, 0) the neighbours (0, 0) and (0, 1)
    // are still found.
    EXPECT_EQ(grid.GetLandNeighbourMask(-1, 0), kNeighbourN | kNeighbourNE);
}

TEST_F(NeighbourMasks, CornerMaskReadsTheBlockAndLetsTheLowestLayerFillIt) {
    // Block at (1, 1): c0 = 9, c1 = 1, c2 = 1, c3 = 1.
    EXPECT_EQ(grid.GetCornerMask(1, 1, 1, nullptr), 2 | 4 | 8);
    // Bits 1, 2, 4 and 8 stand for c0 to c3, and c2 is the diagonal cell at (x + 1, y + 1).
    EXPECT_EQ(grid.GetCornerMask(9, 1, 1, nullptr), 1);
    // At column 0 the block's own cell reads as 0, whatever it holds.
    EXPECT_EQ(grid.GetCornerMask(0, 0, 0, nullptr), 1);
    // Bit 1 is missing although (0, 0) holds tile 1, and bit 4 because the diagonal holds 9.
    EXPECT_EQ(grid.GetCornerMask(1, 0, 0, nullptr), 2 | 8);
    // Outside the grid reads as 0.
    EXPECT_EQ(grid.GetCornerMask(0, 2, 2, nullptr), 2 | 4 | 8);

    const std::map<Tile, int32_t> layers = {{1, 5}, {9, 10}};
    // Without layers tile 1 gives 2 | 4 | 8 = 14; being lowest it also gains c0, which makes 15.
    EXPECT_EQ(grid.GetCornerMask(1, 1, 1, &layers), 15) << "tile 1 is the lowest layer: it fills the block";
    EXPECT_EQ(grid.GetCornerMask(9, 1, 1, &layers), 1) << "tile 9 is above tile 1";
    const std::map<Tile, int32_t> high = {{1, 200}, {9, 150}};
    EXPECT_EQ(grid.GetCornerMask(9, 1, 1, &high), 15) << "no priority below 100: the first cell counts as lowest";
}

}  // namespace
