/*
 * Tests how links between rooms become roads: straight ones joined into chains, and a main road
 * between two named rooms. GetRoads keeps its first answer for the life of the map, so links,
 * flags and landmasses must be in place before the first call, and a new case needs a new
 * RoadWorld. Further tests cover the search for vertices by name, the removal of links and the
 * painting of roads onto tile grids.
 */
#include <gtest/gtest.h>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "maplib/roadbuilder.h"
#include "support/test_support.h"
#include "vector_printing.h"

using namespace boostmaptest;

namespace boostmaproadstest {

struct Place {
    const char* name;
    float x, y;
};

// Rooms placed by hand in a 100 x 100 world (vertex k is site k), then linked in order.
struct RoadWorld {
    BoostMap map{257, 257};

    RoadWorld(const std::vector<Place>& places, const std::vector<std::pair<const char*, const char*>>& links) {
        map.SetWorldSize(100, 100);
        for (const Place& p : places) PlaceRoom(map, p.name, p.x, p.y);
        for (const auto& [a, b] : links) map.AddLink(a, b);
        map.BuildVoronoiCells();
    }
};

using Roads = std::vector<Road>;
const Vector2 A{10, 10}, B{40, 20}, C{70, 10}, D{70, 80};

// Links join head to tail: b-c after a-b extends the chain at its end, a-b after b-c at its front.
// a-b and c-b both end at b and stay two roads. In the last case b-c lengthens A-B to A-B-C but
// does not weld it to C-D.
TEST(BoostMapRoads, LinkRoadsJoinWhereOneEndsAndTheNextStarts) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> links;
        Roads roads;
    } cases[] = {
        {"a-b then b-c", {{"a", "b"}, {"b", "c"}}, {{A, B, C}}},
        {"b-c then a-b", {{"b", "c"}, {"a", "b"}}, {{A, B, C}}},
        {"a-b then c-b", {{"a", "b"}, {"c", "b"}}, {{A, B}, {C, B}}},
        {"chains already made stay apart", {{"a", "b"}, {"c", "d"}, {"b", "c"}}, {{A, B, C}, {C, D}}},
    };
    for (const Case& c : cases) {
        RoadWorld world({{"a", A.x, A.y}, {"b", B.x, B.y}, {"c", C.x, C.y}, {"d", D.x, D.y}}, c.links);
        EXPECT_EQ(world.map.GetRoads(true), c.roads) << c.what;
    }
}

TEST(BoostMapRoads, TheFirstAnswerStaysAndFlaggedLinksGetNone) {
    RoadWorld world({{"a", A.x, A.y}, {"b", B.x, B.y}, {"c", C.x, C.y}, {"d", D.x, D.y}}, {{"a", "b"}, {"c", "d"}});
    world.map.GetNode("d")->siteFlags = kSiteFlagNoRoad;
    Landmass one, two;
    world.map.GetNode("a")->landmass = &one;
    world.map.GetNode("b")->landmass = &two;
    const Roads first = world.map.GetRoads(true);
    EXPECT_EQ(first, (Roads{{A, B}})) << "no road to the flagged room";
    // a and b lie on different landmasses, a link that false would leave out if the roads were
    // worked out again.
    EXPECT_EQ(world.map.GetRoads(false), first) << "the cache answers, whatever the flag";
    world.map.AddLink("b", "c");
    EXPECT_EQ(world.map.GetRoads(true), first);
}

TEST(BoostMapRoads, TheMainRoadRunsFromTheHamletBackToTheCourtAndTakesItsLinks) {
    const Vector2 court{10, 50}, mid{40, 60}, hamlet{80, 50}, side{40, 90};
    RoadWorld world({{"BoarCourt", court.x, court.y},
                     {"mid", mid.x, mid.y},
                     {"BoarHamlet", hamlet.x, hamlet.y},
                     {"side", side.x, side.y}},
                    {{"BoarCourt", "mid"}, {"mid", "BoarHamlet"}, {"side", "mid"}, {"BoarCourt", "BoarHamlet"}});
    // The direct link is the shorter way; cut it to make the main road go round.
    world.map.RemoveLink("BoarCourt", "BoarHamlet");
    // With the direct link of length 70 gone, the way left is through mid, about 31.6 + 41.2 =
    // 72.9 long.
    const Roads roads = world.map.GetRoads(true);
    ASSERT_EQ(roads.size(), 2u);
    EXPECT_EQ(roads[0], (Road{hamlet, mid, court}));
    EXPECT_EQ(roads[1], (Road{side, mid})) << "the main road's links get no straight road";

    // Ends on two landmasses: no main road unless all are asked for.
    RoadWorld split({{"BoarCourt", court.x, court.y}, {"BoarHamlet", hamlet.x, hamlet.y}},
                    {{"BoarCourt", "BoarHamlet"}});
    Landmass west, east;
    split.map.GetNode("BoarCourt")->landmass = &west;
    split.map.GetNode("BoarHamlet")->landmass = &east;
    // The flag lets the link count across landmasses but does not bring back the main road. The
    // point order tells the two apart: a link road keeps the link's order, court to hamlet, while
    // a main road would start at the hamlet.
    split.map.GetNode("BoarHamlet")->siteFlags = kSiteFlagJoinsLandmasses;
    EXPECT_EQ(split.map.GetRoads(false), (Roads{{court, hamlet}})) << "the link road alone";
}

TEST(BoostMapRoads, VerticesAreFoundByPartOfTheirNames) {
    BoostMap map(257, 257);
    // Vertices are numbered 0 to 4 in this order. BoarCourtyard contains BoarCourt, so 0 matches
    // first, and BoarHamlet:2 ends the search at 2 before the exact name at 3 is seen.
    for (const char* name : {"BoarCourtyard", "west", "BoarHamlet:2", "BoarCourt", "Boar"}) map.GetOrAddVertex(name);
    uint32_t first = 99, second = 99;
    ASSERT_TRUE(map.FindVerticesByName("BoarCourt", "BoarHamlet", first, second));
    EXPECT_EQ(first, 0u) << "the search stops once both are found";
    EXPECT_EQ(second, 2u);
    EXPECT_FALSE(map.FindVerticesByName("BoarCourt", "nowhere", first, second));
    EXPECT_EQ(first, 3u) << "a later match replaces the first until the second is found";
}

TEST(BoostMapRoads, RemoveLinkCutsOneEdgeOrIsolatesTheRoomBetween) {
    BoostMap map(257, 257);
    map.AddLink("a", "b");
    map.AddLink("a", "b");
    map.AddLink("a", "filler");
    map.AddLink("filler", "c");
    // There are four edges so far. The names come in the opposite order to AddLink, which makes no
    // difference.
    map.RemoveLink("b", "a");
    EXPECT_EQ(boost::num_edges(map.GetGraph()), 3u) << "one of the two parallel links stays";
    uint32_t a, b;
    ASSERT_TRUE(map.FindVertex("a", a) && map.FindVertex("b", b));
    EXPECT_TRUE(map.AreLinked(a, b));

    // a and c share no direct link, so filler, the middle of a-filler-c, loses both its edges: 3 -
    // 2 leaves one a-b link.
    map.RemoveLink("a", "c");
    uint32_t filler;
    ASSERT_TRUE(map.FindVertex("filler", filler));
    EXPECT_EQ(boost::out_degree(filler, map.GetGraph()), 0u) << "the room between is cut off";
    EXPECT_EQ(boost::num_edges(map.GetGraph()), 1u);

    map.RemoveLink("a", "unknown");
    EXPECT_EQ(boost::num_edges(map.GetGraph()), 1u) << "no path of three: nothing changes";
    uint32_t unknown;
    EXPECT_TRUE(map.FindVertex("unknown", unknown)) << "but the name got a vertex";
}

TEST(BoostMapRoads, RoadPointsBecomeWorldPositionsAndArePainted) {
    TileGrid grid(100, 100);
    EXPECT_EQ(BoostMap::RoadControlPoint({50, 50}, grid), Vector2(0, 0));
    EXPECT_EQ(BoostMap::RoadControlPoint({50.01f, 0}, grid), Vector2(0, -200));
    // A tile is 4 units wide, the grid's middle is the origin, and the expected values are rounded
    // down to tenths: (12.3456 - 50) * 4 = -150.6176 becomes -150.7, and 0.04 above becomes 0.
    EXPECT_EQ(BoostMap::RoadControlPoint({12.3456f, 99}, grid), Vector2(-150.7f, 196));

    InstalledTileGroups groups;
    groups.AddRole(TileRole::Impassable, 9, 9);
    RoadWorld world({{"a", 20, 50}, {"b", 80, 50}}, {{"a", "b"}});
    TileGrid tiles(100, 100), flags(100, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            tiles.At(x, y) = 9;
            flags.At(x, y) = 0;
        }
    testsupport::LogCapture log;
    world.map.DrawRoads(tiles, flags, 7, 4, {2, 2, 1, 1}, true);
    EXPECT_TRUE(log.Contains("[DrawRoads]"));
    // A road point p lies in tile p + 0.5: the band runs along row 50 from column 20 to 80.
    for (int x = 21; x <= 79; ++x) {
        EXPECT_EQ(tiles.At(x, 50), 7) << x;
        EXPECT_TRUE(flags.At(x, 50) & RoadBuilder::kRoadFlag) << x;
    }
    // Row 45 bounds the width of the band, and column 90 its length, ten tiles past the road's
    // end.
    EXPECT_EQ(tiles.At(50, 45), 9);
    EXPECT_EQ(tiles.At(90, 50), 9);
}

}  // namespace boostmaproadstest
