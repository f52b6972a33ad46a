/*
 * Lays rooms out as sites in a BoostMap, builds their Voronoi cells and checks which tiles the
 * conversion to a tile map writes. The painting tests go through the same order: nodes and sites,
 * BuildVoronoiCells, then Convert, which fills fresh grids. Cells of noise tiles pass through
 * RecordNoise, so its log can be held against the points of the cell. The fixture lends its tile
 * groups to the code under test for the length of one test.
 */
#include <gtest/gtest.h>

#include <set>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "mathlib/noise.h"
#include "support/test_support.h"

using namespace boostmaptest;

namespace {
constexpr Tile kInvalid = 1, kWall = 2, kNoise = 50, kResolved = 77;

struct NoiseCall {
    Tile tile;
    double noise;
};

// The data pointer is the fixture's noiseCalls. It returns 77, a tile no node is given, so a 77 in
// the grid can only have come through this callback.
Tile RecordNoise(void* data, Tile tile, double noise) {
    static_cast<std::vector<NoiseCall>*>(data)->push_back({tile, noise});
    return kResolved;
}

// Tile groups with an invalid tile and a noise tile, and a world of five rooms in a 60 x 60 map.
class BoostMapTiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The installed pointer refers to a member of the fixture, so TearDown puts null in its
        // place before groups is destroyed.
        InstallTileGroupManager(&groups);
        groups.SetInvalidTile(kInvalid);
        const uint32_t noise = groups.AddTileGroup(0);
        groups.SetValidTileRange(noise, kNoise, kNoise);
        groups.SetRoleGroup(TileRole::Noise, noise);
        map.SetImpassableTile(kWall);
        map.SetWorldSize(60, 60);
    }
    void TearDown() override { InstallTileGroupManager(nullptr); }

    void Convert() {
        tiles = std::make_unique<TileGrid>(map.GetWidth(), map.GetHeight());
        flags = std::make_unique<TileGrid>(map.GetWidth(), map.GetHeight());
        map.ConvertToTileMap(*tiles, *flags, RecordNoise, &noiseCalls);
    }

    TileGroupManager groups;
    BoostMap map{257, 257};
    std::unique_ptr<TileGrid> tiles, flags;
    std::vector<NoiseCall> noiseCalls;
};

TEST_F(BoostMapTiles, PaintedNodesGetTheirTilesAndTheRestStaysImpassable) {
    testsupport::LogCapture log;
    AddRoomNode(map, "plain")->tile = 10;
    AddRoomNode(map, "unpainted", kNodeTypeUnpainted)->tile = 11;
    map.AddNode("orphan", nullptr, 12, PackedColour(), 0, 5);
    AddRoomNode(map, "invalid")->tile = kInvalid;
    AddRoomNode(map, "noisy")->tile = kNoise;
    PlaceSite(map, "plain", 15, 15);
    PlaceSite(map, "unpainted", 45, 15);
    PlaceSite(map, "orphan", 15, 45);
    PlaceSite(map, "invalid", 45, 45);
    PlaceSite(map, "noisy", 30, 30);
    PlaceSite(map, "ghost", 5, 30);  // a site without a node paints nothing
    map.BuildVoronoiCells();
    Convert();
    EXPECT_TRUE(log.Contains("[ConvertToTileMap]"));

    EXPECT_EQ(tiles->At(15, 15), 10);
    // These three rooms carry tiles 11, 12 and 1. Type, missing parent and invalid tile each keep
    // a room from being painted.
    EXPECT_EQ(tiles->At(45, 15), kWall);
    EXPECT_EQ(tiles->At(15, 45), kWall);
    EXPECT_EQ(tiles->At(45, 45), kWall);
    EXPECT_EQ(tiles->At(30, 30), kResolved);
    const std::vector<Vector2> noisy = map.GetPointsForSite("noisy");
    // One call for each point of the cell, in the same order, with noise sampled at an eighth of
    // the coordinates: (30, 30) reads the noise at (3.75, 3.75).
    ASSERT_EQ(noiseCalls.size(), noisy.size());
    const PerlinNoise perlin;
    for (size_t i = 0; i < noisy.size(); ++i) {
        EXPECT_EQ(noiseCalls[i].tile, kNoise);
        EXPECT_EQ(noiseCalls[i].noise, perlin.Noise(noisy[i].x * 0.125, noisy[i].y * 0.125, 0.0));
    }
    // Every tile is the wall or a painted node's tile.
    std::set<Tile> seen;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) seen.insert(tiles->At(x, y));
    // The raw noise tile 50 is missing here too: it must be replaced before it reaches the grid.
    EXPECT_EQ(seen, (std::set<Tile>{kWall, 10, kResolved}));
}

TEST_F(BoostMapTiles, ACellIsPaintedOnlyWithinTwentyTilesOfItsSite) {
    map.SetWorldSize(100, 100);
    AddRoomNode(map, "wide")->tile = 10;
    PlaceSite(map, "wide", 50, 50);
    map.BuildVoronoiCells();
    Convert();
    // Column 69 is 19 tiles from the site; column 71 and row 29 are 21 away. The distance of
    // exactly 20 is left open.
    EXPECT_EQ(tiles->At(69, 50), 10);
    EXPECT_EQ(tiles->At(71, 50), kWall);
    EXPECT_EQ(tiles->At(50, 29), kWall);
    size_t painted = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) painted += tiles->At(x, y) == 10;
    EXPECT_EQ(painted, map.GetPointsForSite("wide").size());
    EXPECT_GT(painted, 1200u);  // about pi * 20^2
}

TEST_F(BoostMapTiles, WhereCellsOverlapTheLaterSiteWins) {
    MapNode* first = AddRoomNode(map, "first");
    MapNode* second = AddRoomNode(map, "second");
    first->tile = 10;
    second->tile = 20;
    PlaceSite(map, "first", 20, 20);
    PlaceSite(map, "second", 24, 20);
    map.BuildVoronoiCells();
    // Two overlapping squares in place of the cells.
    first->polygon = {{10.5f, 10.5f}, {25.5f, 10.5f}, {25.5f, 25.5f}, {10.5f, 25.5f}};
    // Columns 19 to 25 lie in both squares, so 22 shows who wins, while 15 and 30 each lie in one.
    // The polygons are set after BuildVoronoiCells, which fills them itself.
    second->polygon = {{18.5f, 10.5f}, {33.5f, 10.5f}, {33.5f, 25.5f}, {18.5f, 25.5f}};
    Convert();
    EXPECT_EQ(tiles->At(15, 15), 10);
    EXPECT_EQ(tiles->At(22, 15), 20);
    EXPECT_EQ(tiles->At(30, 15), 20);
}

// Both lookups must leave the node table as it was, without inserting an empty entry for the name.
TEST_F(BoostMapTiles, AnUnknownNameHasNoPointsAndLeavesNoEntry) {
    EXPECT_TRUE(map.GetPointsForSite("nobody").empty());
    EXPECT_EQ(map.GetNode("nobody"), nullptr);
    EXPECT_TRUE(map.GetNodes().empty());
}

}  // namespace
