/*
 * Checks which tiles BoostMap's connectivity pass paints between linked rooms, and which rooms it
 * asks the ground callback about. Tests place rooms and links, then Run cuts the Voronoi cells and
 * paints; the outcome is read back from the tile grid by column and from the list of asked tiles.
 * Both persist between runs in one test, so a second run needs Fill, and a cleared list when the
 * calls are checked.
 */
#include <gtest/gtest.h>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"

using namespace boostmaptest;

namespace boostmapconnectivitytest {
constexpr Tile kInvalid = 1, kFrame = 2, kGround = 3, kRoad = 8;

// Rooms in a 100 x 100 world over a map of invalid tiles; the ground-tile callback answers a
// node's tile plus 100 and records what it was asked.
class Connectivity : public ::testing::Test {
protected:
    Connectivity() {
        groups.AddRole(TileRole::Invalid, kInvalid, kInvalid);
        groups.SetDefaultImpassableTile(kFrame);
        map.SetWorldSize(100, 100);
        Fill();
    }
    void Fill() {
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) tiles.At(x, y) = kInvalid;
    }

    MapNode& Room(const char* name, float x, float y, int32_t type, Tile tile) {
        MapNode& node = PlaceRoom(map, name, x, y, type);
        node.tile = tile;
        return node;
    }
    void Run(bool force, int32_t phase) {
        map.BuildVoronoiCells();
        map.ForceConnectivity(tiles, flags, &Ground, this, kRoad, force, phase);
    }
    // Static, so that it can be passed as a plain callback, with the fixture coming back through
    // data. Adding 100 shows on the grid whose tile was used: 110 comes from a room with tile 10,
    // 130 from one with 30.
    static Tile Ground(void* data, Tile tile) {
        static_cast<Connectivity*>(data)->asked.push_back(tile);
        return static_cast<Tile>(tile + 100);
    }
    // The rows of column x painted with tile.
    std::vector<int> Rows(int x, Tile tile) const {
        std::vector<int> rows;
        for (int y = 0; y < 100; ++y)
            if (tiles.At(x, y) == tile) rows.push_back(y);
        return rows;
    }

    // Declared ahead of map, so the tile groups exist before the map does and are destroyed after
    // it.
    InstalledTileGroups groups;
    BoostMap map{257, 257};
    TileGrid tiles{100, 100}, flags{100, 100};
    std::vector<Tile> asked;
};

TEST_F(Connectivity, FlaggedLinksGetFiveLinesAndEveryLinkThree) {
    Room("a", 20, 50, 0, 10).siteFlags = kSiteFlagNoRoad;
    Room("b", 80, 50, 0, 20).siteFlags = kSiteFlagJoinsLandmasses;
    map.AddLink("a", "b");
    Run(false, 1);
    EXPECT_EQ(Rows(50, 110), (std::vector<int>{49, 50, 51})) << "the line and its four shifted copies";
    EXPECT_EQ(Rows(20, 110), (std::vector<int>{49, 50, 51})) << "shifted left, from x = 19";
    EXPECT_EQ(asked, (std::vector<Tile>{10})) << "the first node's tile, once";
    // Lines only cover invalid tiles, so without this the 110s of phase 1 would stay and row 49
    // would look painted by phase 2.
    Fill();
    asked.clear();
    Run(false, 2);
    EXPECT_EQ(Rows(50, 110), (std::vector<int>{50, 51})) << "the line, shifted right and down";
    EXPECT_EQ(asked, (std::vector<Tile>{10}));
    for (int x = 1; x < 99; ++x) EXPECT_EQ(tiles.At(x, 49), kInvalid) << x;
}

TEST_F(Connectivity, OnlyTheFirstNodeOfALinkIsAskedWhetherItTakesLines) {
    Room("first7", 20, 20, kNodeTypeWalledUnlinked, 10);
    Room("other", 80, 20, 0, 20);
    Room("plain", 20, 80, 0, 30);
    Room("second7", 80, 80, kNodeTypeWalledUnlinked, 40);
    // The order of the names decides the outcome: the first one is the link's first node, whose
    // type and tile count.
    map.AddLink("first7", "other");
    map.AddLink("plain", "second7");
    Run(false, 2);
    EXPECT_TRUE(Rows(50, 110).empty()) << "a link from a type 7 node gets no line";
    EXPECT_EQ(Rows(50, 130), (std::vector<int>{80, 81}));
    EXPECT_EQ(asked, (std::vector<Tile>{30}));
    Fill();
    Run(true, 2);
    EXPECT_EQ(Rows(50, 110), (std::vector<int>{20, 21})) << "forced";
}

TEST_F(Connectivity, BlankLinksGetOnlyTheBordersOfWalledCells) {
    MapNode& walled = Room("walled", 30, 50, kNodeTypeWalled, 10);
    MapNode& blank = Room("walled:blank0", 70, 50, kNodeTypeBlank, 20);
    MapNode& also = Room("also", 50, 85, kNodeTypeWalledMayGetBlank, 30);
    map.AddLink("walled", "walled:blank0");
    map.AddLink("also", "walled:blank0");
    // GenerateLandmasses, which otherwise makes the connections, is not run here, so they are put
    // in by hand.
    walled.connections.push_back({1, &blank});
    also.connections.push_back({1, &blank});
    Run(false, 0);
    // From the walled room's site halfway to the blank's, and from "also" likewise.
    EXPECT_EQ(Rows(40, 110), (std::vector<int>{50, 51}));
    // The shared border lies at x = 50, halfway between 30 and 70, so column 60 is in the blank's
    // cell, beyond the end of the line.
    EXPECT_EQ(Rows(60, 110).size(), 0u);
    EXPECT_EQ(tiles.At(55, 75), 130);
    EXPECT_EQ(asked, (std::vector<Tile>{10, 30})) << "one call per link of phases 4 and 5, none in 1 and 2";
}

TEST_F(Connectivity, RoadsOnlyWithForceAndLinesOverInvalidTilesOnly) {
    Room("a", 20, 50, 0, 10);
    Room("b", 80, 50, 0, 20);
    Room("c", 80, 90, 0, 30);
    map.AddLink("a", "b");
    Run(false, 0);
    EXPECT_TRUE(Rows(30, kRoad).empty());
    map.AddLink("b", "c");
    EXPECT_EQ(map.GetRoads(true).front().size(), 3u) << "not computed before: the new link is in";

    Fill();
    for (int y = 0; y < 100; ++y) tiles.At(50, y) = kGround;
    BoostMap forced(257, 257);
    forced.SetWorldSize(100, 100);
    PlaceRoom(forced, "a", 20, 50);
    PlaceRoom(forced, "b", 80, 50);
    forced.AddLink("a", "b");
    forced.BuildVoronoiCells();
    // Without a callback the roads still go in, since their tile is passed directly.
    forced.ForceConnectivity(tiles, flags, nullptr, nullptr, kRoad, true, 7);
    EXPECT_EQ(Rows(30, kRoad), (std::vector<int>{50, 51})) << "the road, three times over";
    EXPECT_EQ(tiles.At(50, 50), kGround) << "valid tiles are never overwritten";
    // The loop also covers (50, 0) and (50, 99), which held kGround before the call, so the frame
    // replaces valid tiles where road lines do not.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(tiles.At(i, 0), kFrame);
        EXPECT_EQ(tiles.At(i, 99), kFrame);
        EXPECT_EQ(tiles.At(0, i), kFrame);
        EXPECT_EQ(tiles.At(99, i), kFrame);
    }
    EXPECT_EQ(forced.GetRoads(false).size(), 1u) << "computed here, with all links";
}

}  // namespace boostmapconnectivitytest
