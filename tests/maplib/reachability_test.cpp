// Reaching separated land: land cut off from "START", wormhole spots between landmasses, and the
// table of which landmass nodes touch which.
#include "maplib/boostmap/reachability.h"

#include <gtest/gtest.h>

#include "boostmap_fixture.h"
#include "maplib/tileflags.h"
#include "support/test_support.h"
#include "util/pcg32.h"

using namespace boostmaptest;

namespace reachabilitytest {
namespace {

// The three values must differ, since the tests tell from the tile alone whether land was kept or
// walled up.
constexpr Tile kGround = 3, kFake = 4, kWall = 9;

// The capture lasts for a whole test, so a message logged by an earlier call in the same test also
// satisfies a later check.
class Reachability : public ::testing::Test {
protected:
    // The fake ground tile is given no role here, so it can count as land only through its own
    // setting. The default impassable tile is what cut-off land turns into.
    Reachability() {
        groups.AddRole(TileRole::Land, kGround, kGround);
        groups.AddRole(TileRole::Impassable, kWall, kWall);
        groups.SetDefaultImpassableTile(kWall);
        groups.SetFakeGroundTile(kFake);
    }
    InstalledTileGroups groups;
    testsupport::LogCapture log;
};

// Rows of a 100 x 100 map from its top-left corner: '.' ground, 'f' the fake ground tile, '#'
// wall; everything beyond the rows is wall.
void DrawRows(PlacedWorld& world, const std::vector<std::string>& rows) {
    // The fill replaces the ground that PlacedWorld was given. Rows are indexed by y and then x
    // and may differ in length, but must fit the map, as they are written without a range check.
    TileGrid& tiles = world.tiles;
    std::fill(tiles.Tiles(), tiles.Tiles() + tiles.CellCount(), kWall);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            tiles.At(static_cast<int>(x), static_cast<int>(y)) = rows[y][x] == '.'   ? kGround
                                                                 : rows[y][x] == 'f' ? kFake
                                                                                     : kWall;
}

// Land is joined through all eight neighbours: in the corner case (3, 2), (4, 3) and (5, 4) touch
// only diagonally and still count as reached. The island has 4 rows of 3 tiles, the fake one among
// them, hence 12. In the last case (2, 2) stands alone, and with no neighbour to lead back to it,
// it is cut off itself.
TEST_F(Reachability, LandTheStartCannotReachIsCutOff) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;  // START stands at (2, 2)
        int32_t cutOff;
    } cases[] = {
        {"all reachable", {".....", ".....", ".....", "....."}, 0},
        {"an island, fake ground included", {"......#...", "......#.f.", "......#...", "#######..."}, 12},
        {"a corner joins", {"....#", "....#", "....#", "####.", "#####."}, 0},
        {"the start's own tile counts only when a neighbour reaches it", {"####", "####", "##.#", "####"}, 1},
    };
    for (const Case& c : cases) {
        PlacedWorld world({{"START", "p", 2.5f, 2.5f}, {"other", "p", 70, 70}}, {}, kGround, kWall);
        DrawRows(world, c.rows);
        // Taken before the call, so that a result of 0 can be shown to leave the tiles untouched.
        const std::string before = world.tiles.GetStringEncode();
        EXPECT_EQ(DetectDisconnect(world.map, world.tiles, world.flags), c.cutOff) << c.what;
        // The flags are counted apart from the returned number, so return value, flag and wall
        // tile have to agree.
        int cut = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (HasTileFlag(world.flags.At(x, y), kTileFlagCutOff)) {
                    ++cut;
                    EXPECT_EQ(world.tiles.At(x, y), kWall) << c.what;
                }
        EXPECT_EQ(cut, c.cutOff) << c.what;
        if (c.cutOff == 0) { EXPECT_TRUE(world.tiles.GetStringEncode() == before) << c.what; }
    }
    PlacedWorld nameless({{"begin", "p", 2.5f, 2.5f}, {"other", "p", 70, 70}}, {}, kGround, kWall);
    // The wall at (3, 0) separates (4, 0) from the rest, so it would be cut off if a node were
    // named START.
    DrawRows(nameless, {"...#."});
    EXPECT_EQ(DetectDisconnect(nameless.map, nameless.tiles, nameless.flags), 0);
    EXPECT_EQ(nameless.tiles.At(4, 0), kGround) << "without a start nothing is cut off";
    EXPECT_TRUE(log.Contains("[DetectDisconnect] there is no site START: nothing is cut off"));
}

// Three strangers in a row and a sibling of the first: the first landmass holds a and a2, then b,
// then c. Each node lists the touching nodes of its connections.
TEST_F(Reachability, TheConnectionTableIndexesTheLandmassesNodeOrder) {
    PlacedWorld world({{"a", "p1", 20, 40}, {"b", "p2", 50, 40}, {"c", "p3", 80, 40}, {"a2", "p1", 20, 80}}, {},
                      kGround, kWall);
    EXPECT_TRUE(LandmassConnectionTable(world.map).empty()) << "no landmasses yet";
    world.map.GenerateLandmasses();
    ASSERT_EQ(world.map.GetLandmasses().size(), 3u);
    std::vector<std::string> order;
    for (const auto& landmass : world.map.GetLandmasses())
        for (const auto& [base, nodes] : landmass->areas)
            for (const MapNode* node : nodes) order.push_back(node->site->name);
    // The table's numbers are positions in this flattened order, here a = 0, a2 = 1, b = 2 and c =
    // 3, so the order is asserted before they are compared.
    ASSERT_EQ(order, (std::vector<std::string>{"a", "a2", "b", "c"}));
    const std::vector<std::vector<uint32_t>> table = LandmassConnectionTable(world.map);
    // Row 0 reads: a touches b (2) and a2 (1). Each contact shows up in the rows of both nodes,
    // and the numbers within a row are not sorted, as {3, 0} for b shows.
    EXPECT_EQ(table, (std::vector<std::vector<uint32_t>>{{2, 1}, {0}, {3, 0}, {2}}));
}

TEST_F(Reachability, WormholesPairTwoLandmassesOnce) {
    PlacedWorld world({{"a", "p1", 25, 50}, {"b", "p2", 75, 50}, {"a2", "p1", 25, 80}}, {}, kGround, kWall);
    world.map.GenerateLandmasses();
    WormholePair pair;
    // Both refusals, for nodes of one landmass and for a name without a node, must leave the pair
    // empty and reserve no tile. That is checked before the successful call, which does reserve
    // some.
    EXPECT_FALSE(PlaceWormholes(world.map, world.tiles, world.flags, "a", "a2", pair)) << "one landmass";
    EXPECT_FALSE(PlaceWormholes(world.map, world.tiles, world.flags, "a", "ghost", pair));
    EXPECT_FALSE(pair.first || pair.second);
    int reserved = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) reserved += HasTileFlag(world.flags.At(x, y), kTileFlagReserved);
    EXPECT_EQ(reserved, 0);

    pcg32_srand(9);
    ASSERT_TRUE(PlaceWormholes(world.map, world.tiles, world.flags, "a", "b", pair));
    ASSERT_TRUE(pair.first && pair.second);
    // A wormhole is given by the low corner of a block of 2 x 2 tiles, and all four must be
    // reserved so that later placement can see they are taken.
    for (const Vector2& corner : {*pair.first, *pair.second})
        for (int dx = 0; dx < 2; ++dx)
            for (int dy = 0; dy < 2; ++dy)
                EXPECT_TRUE(
                    HasTileFlag(world.flags.At(static_cast<int>(corner.x) + dx, static_cast<int>(corner.y) + dy),
                                kTileFlagReserved));
    // The nodes stand at x = 25 and x = 75, so x = 50 divides them: the first spot belongs to the
    // first name passed, the second to the other.
    EXPECT_TRUE(world.map.GetNode("a")->site && pair.first->x < 50 && pair.second->x > 50);
    // Partners are stored crosswise: the landmass of a holds the node b and the other way round.
    EXPECT_EQ(world.LandmassOf("a")->wormholePartners, std::vector<MapNode*>{&world.Node("b")});
    EXPECT_EQ(world.LandmassOf("b")->wormholePartners, std::vector<MapNode*>{&world.Node("a")});
}

TEST_F(Reachability, ExtraWormholesLinkEveryLandmassToAnEarlierOne) {
    PlacedWorld none({{"a", "p1", 25, 50}}, {}, kGround, kWall);
    std::vector<WormholePair> pairs;
    // GenerateLandmasses has not run, so there is nothing to connect and the call fails. With one
    // landmass, below, it succeeds and adds no pair.
    EXPECT_FALSE(PlaceExtraWormholes(none.map, none.tiles, none.flags, pairs));
    EXPECT_TRUE(log.Contains("[GetWormholesExtra] connected 0 unconnected 0"));
    EXPECT_TRUE(log.Contains("[GetWormholesExtra] Aborting"));

    PlacedWorld one({{"a", "p1", 25, 50}}, {}, kGround, kWall);
    one.map.GenerateLandmasses();
    EXPECT_TRUE(PlaceExtraWormholes(one.map, one.tiles, one.flags, pairs));
    EXPECT_TRUE(pairs.empty());

    PlacedWorld three({{"a", "p1", 20, 50}, {"b", "p2", 50, 50}, {"c", "p3", 80, 50}}, {}, kGround, kWall);
    three.map.GenerateLandmasses();
    ASSERT_TRUE(PlaceExtraWormholes(three.map, three.tiles, three.flags, pairs));
    // The first landmass counts as connected from the outset and each further one is joined to one
    // already connected, so three landmasses need two pairs. This is the step from 0 and 3 to 1
    // and 2 in the log.
    ASSERT_EQ(pairs.size(), 2u);
    for (const WormholePair& pair : pairs) EXPECT_TRUE(pair.first && pair.second);
    EXPECT_TRUE(log.Contains("[GetWormholesExtra] connected 0 unconnected 3"));
    EXPECT_TRUE(log.Contains("[GetWormholesExtra] after: connected 1 unconnected 2"));
    EXPECT_TRUE(log.Contains("[GetWormholesExtra] reserving space in area a (a) success: true"));
    EXPECT_TRUE(log.Contains("[GetWormholesExtra] pushed 2 wormholes"));

    // Landmasses whose every node has since become a blank filler: the search gives up on them.
    for (const char* name : {"a", "b", "c"}) three.Node(name).type = kNodeTypeBlank;
    // The vector still holds the two full pairs of the call before, and they must not survive. A
    // result of true does not promise placed wormholes, so callers have to test both ends of each
    // pair.
    ASSERT_TRUE(PlaceExtraWormholes(three.map, three.tiles, three.flags, pairs));
    for (const WormholePair& pair : pairs) EXPECT_FALSE(pair.first || pair.second);
    EXPECT_TRUE(log.Contains("[GetWormholesExtra] area c holds only blank nodes"));
}

}  // namespace
}  // namespace reachabilitytest
