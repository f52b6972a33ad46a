/*
 * Tests ReserveSpace, which claims a free box of tiles around one of several candidate points, and
 * the map's queries for children, polygons, random points and links. The Reservations fixture
 * holds the tile and flags grids that ReserveSpace reads and, on success, marks, so one successful
 * call limits what the next may take until Fill resets them. The tests that need cells place their
 * sites first and then call BuildVoronoiCells.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "maplib/polygon.h"
#include "maplib/tileflags.h"
#include "support/test_support.h"
#include "util/pcg32.h"
#include "vector_printing.h"

using namespace boostmaptest;

namespace boostmapsitestest {
constexpr Tile kInvalid = 1, kGround = 3;

// A 20 x 20 ground map with tile 1 invalid, and its flags grid.
class Reservations : public ::testing::Test {
protected:
    void SetUp() override {
        groups.AddRole(TileRole::Invalid, kInvalid, kInvalid);
        Fill();
    }
    void Fill() {
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                tiles.At(x, y) = kGround;
                flags.At(x, y) = 0;
            }
    }
    bool Reserve(Vector2 at, float half, std::span<const Tile> stamp = {}, int32_t skipOwnTile = 0, int32_t ignore = 0,
                 bool centre = true) {
        return BoostMap::ReserveSpace(tiles, flags, {at}, half, out, stamp, skipOwnTile, ignore, centre);
    }
    int ReservedCount() const {
        int count = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) count += HasTileFlag(flags.At(x, y), kTileFlagReserved);
        return count;
    }

    InstalledTileGroups groups;
    TileGrid tiles{20, 20}, flags{20, 20};
    Vector2 out{-1, -1};
};

// Box edges are the candidate minus and plus half, rounded, with the upper edge left out. In the
// first call 9.5 to 10.5 gives the single column 10; in the second, y from 3.6 to 4.4 gives 4 to
// 4, which holds no row.
TEST_F(Reservations, TheBoxIsRoundedFromTheCandidateAndStampedXOuter) {
    ASSERT_TRUE(Reserve({10, 10}, 0.5f));
    EXPECT_EQ(out, Vector2(10, 10));
    EXPECT_TRUE(HasTileFlag(flags.At(10, 10), kTileFlagReserved));
    EXPECT_EQ(ReservedCount(), 1);

    ASSERT_TRUE(Reserve({10.2f, 4}, 0.4f, {}, 0, 0, false)) << "an empty box is taken";
    EXPECT_EQ(out, Vector2(10, 4));
    EXPECT_EQ(ReservedCount(), 1) << "and nothing stamped";

    const Tile stamp[] = {5, 0, 7};
    // The box covers columns 3 and 4 and rows 13 and 14, and out is its low corner because centre
    // is false. The short stamp does not limit the marking: four cells are reserved, taking the
    // count from 1 to 5.
    ASSERT_TRUE(Reserve({4, 14}, 1.0f, stamp, 0, 0, false));
    EXPECT_EQ(out, Vector2(3, 13));
    EXPECT_EQ(tiles.At(3, 13), 5);
    EXPECT_EQ(tiles.At(3, 14), kGround) << "a stamp tile 0 keeps the tile";
    EXPECT_EQ(tiles.At(4, 13), 7);
    EXPECT_EQ(tiles.At(4, 14), kGround) << "stamp tiles run out";
    EXPECT_EQ(ReservedCount(), 5);
    ASSERT_TRUE(Reserve({15, 6}, 1.0f));
    EXPECT_EQ(out, Vector2(15, 6)) << "the centre of the 2 x 2 box (14, 5) - (16, 7)";
}

TEST_F(Reservations, BlockedBoxesAndCandidatesAreRejected) {
    struct Case {
        const char* what;
        Vector2 at;
        float half;
        int32_t skipOwnTile, ignore;
        bool taken;
    } cases[] = {
        {"no free tile at the left border", {1, 8}, 1.0f, 0, 0, false},
        {"nor at the right", {18, 8}, 1.0f, 0, 0, false},
        {"one tile from the border", {2, 8}, 1.0f, 0, 0, true},
        {"a reserved cell", {10, 10}, 1.0f, 0, 0, false},
        {"a reserved cell let through", {10, 10}, 1.0f, 0, 4, true},
        {"a cut-off cell", {12, 12}, 1.5f, 0, 4, false},
        {"a cut-off cell let through", {12, 12}, 1.5f, 0, 6, true},
        {"an invalid cell", {7, 7}, 1.0f, 0, 0, false},
        {"an invalid cell let through", {7, 7}, 1.0f, 0, 1, true},
        {"standing on an invalid tile", {6.5f, 6.5f}, 0.4f, 0, 1, false},
        {"standing anywhere", {6.5f, 6.5f}, 0.4f, 1, 1, true},
        {"off the grid", {-3, 5}, 0.4f, 0, 7, false},
        {"far off the grid", {1e9f, 5}, 0.4f, 0, 7, false},
        {"far off, own tile skipped", {1e9f, 5}, 0.4f, 1, 7, false},
        {"not a number", {NAN, 5}, 0.4f, 1, 7, false},
    };
    // The ignore bits let blocked cells through by kind: 1 for invalid, 2 for cut-off, 4 for
    // reserved, so 6 passes the cut-off cell where 4 does not. The candidate's own tile is a
    // separate check that skipOwnTile turns off, and neither setting admits the points off the
    // grid or the NaN. At the border, {1, 8} covers columns 0 and 1 and fails, while {2, 8} covers
    // 1 and 2 and is taken.
    for (const Case& c : cases) {
        // A case that is taken reserves cells, so the grids start afresh for the next one.
        Fill();
        flags.At(10, 10) = WithTileFlag(flags.At(10, 10), kTileFlagReserved, true);
        flags.At(12, 12) = WithTileFlag(flags.At(12, 12), kTileFlagCutOff, true);
        tiles.At(6, 6) = kInvalid;
        EXPECT_EQ(Reserve(c.at, c.half, {}, c.skipOwnTile, c.ignore), c.taken) << c.what;
    }
}

TEST_F(Reservations, CandidatesAreTakenOverAndTriedInShuffledOrder) {
    std::vector<Vector2> candidates = {{4, 4}, {8, 8}, {12, 12}, {16, 16}};
    // Shuffling a copy from the same seed foretells the order ReserveSpace will use. The four
    // boxes are free, so the first in that order must win. An extra random draw before the shuffle
    // inside ReserveSpace would break this match.
    std::vector<Vector2> shuffled = candidates;
    pcg32_srand(9);
    ShufflePoints(std::span(shuffled));
    pcg32_srand(9);
    ASSERT_TRUE(BoostMap::ReserveSpace(tiles, flags, std::move(candidates), 0.5f, out, {}, 0, 0, true));
    EXPECT_EQ(out, shuffled.front());
    EXPECT_EQ(ReservedCount(), 1) << "the rest are not examined";
}

TEST(BoostMapSites, ChildrenComeInNameOrderAndThoseWithoutSitesAreReported) {
    BoostMap map(257, 257);
    map.SetWorldSize(100, 100);
    // The parent's name is looked up at the moment of adding, so early stays without a parent and
    // is missing from hub's children below.
    map.AddChild("early", "hub", 1, PackedColour(), 0, 5);
    MapNode* hub = map.AddNode("hub", nullptr, 1, PackedColour(), 0, 5);
    EXPECT_EQ(map.GetNode("early")->parent, nullptr) << "a parent added later is not found";
    map.AddChild("zeta", "hub", 1, PackedColour(), 0, 5);
    map.AddChild("alpha", "hub", 1, PackedColour(), 0, 5);
    {
        testsupport::LogCapture log;
        EXPECT_TRUE(map.GetChildrenForSite("hub").empty());
        EXPECT_EQ(log.Count("Sibling of: hub iter->second->site == NULL "), 2u);
    }
    PlaceSite(map, "hub", 50, 50);
    PlaceSite(map, "zeta", 20, 20);
    PlaceSite(map, "alpha", 80, 30);
    map.BuildVoronoiCells();
    const std::vector<const MapSite*> children = map.GetChildrenForSite("hub");
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->name, "alpha");
    EXPECT_EQ(children[1]->name, "zeta");
    EXPECT_TRUE(map.GetChildrenForSite("nobody").empty());
    EXPECT_EQ(map.GetSitePolygon("hub").size(), hub->polygon.size());
    EXPECT_TRUE(map.GetSitePolygon("nobody").empty());
    EXPECT_EQ(map.GetNodes().size(), 4u) << "look-ups add no entry";
}

TEST(BoostMapSites, RandomPointsLieInTheCellOnUsableTiles) {
    InstalledTileGroups groups;
    groups.AddRole(TileRole::Invalid, kInvalid, kInvalid);
    groups.SetInvalidTile(kInvalid);
    BoostMap map(257, 257);
    map.SetWorldSize(60, 60);
    MapNode& room = PlaceRoom(map, "room", 20, 30);
    // The second site bounds the room's cell at x = 30, halfway between 20 and 40. With columns 0
    // to 14 reserved, the points have to come from x = 15 to 30.
    PlaceRoom(map, "other", 40, 30);
    map.BuildVoronoiCells();
    TileGrid tiles(60, 60), flags(60, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) flags.At(x, y) = SetTileFlags(0, x < 15 ? kTileFlagReserved : 0);
    pcg32_srand(3);
    const std::vector<Vector2> points = map.GetRandomPointsForSite("room", 40, &tiles, &flags);
    EXPECT_EQ(points.size(), 40u);
    for (const Vector2& p : points) {
        EXPECT_TRUE(PointInPolygon(p, room.polygon)) << p.x << "," << p.y;
        EXPECT_GE(p.x, 15.0f) << "not on reserved tiles";
    }
    EXPECT_TRUE(map.GetRandomPointsForSite("nobody", 5, &tiles, &flags).empty());
}

TEST(BoostMapSites, LinkListsFilterByTypeLandmassAndFlags) {
    BoostMap map(257, 257);
    AddRoomNode(map, "plain");
    AddRoomNode(map, "walled", kNodeTypeWalled);
    AddRoomNode(map, "blank", kNodeTypeBlank);
    AddRoomNode(map, "joiner")->siteFlags = kSiteFlagJoinsLandmasses;
    AddRoomNode(map, "island");
    map.AddLink("plain", "walled");
    map.AddLink("walled", "blank");
    map.AddLink("plain", "island");
    map.AddLink("joiner", "island");
    // nobody is never added as a node, so this link turns up in none of the lists.
    map.AddLink("plain", "nobody");
    Landmass one, two;
    for (const char* name : {"plain", "walled", "joiner"}) map.GetNode(name)->landmass = &one;
    map.GetNode("island")->landmass = &two;

    auto names = [](const std::vector<MapLink>& links) {
        std::vector<std::string> out;
        for (const MapLink& link : links) out.push_back(link.a.name + "-" + link.b.name);
        return out;
    };
    using Names = std::vector<std::string>;
    // One end of the wanted type is enough, so walled-blank is listed under both types.
    EXPECT_EQ(names(map.GetLinksOfType(kNodeTypeWalled)), (Names{"plain-walled", "walled-blank"}));
    EXPECT_EQ(names(map.GetLinksOfType(kNodeTypeBlank)), (Names{"walled-blank"}));
    // Links to a blank node give no road, even with true. With false, plain-island drops out
    // because its ends lie on different landmasses, while joiner-island crosses the same gap and
    // is kept by the flag on joiner.
    EXPECT_EQ(names(map.GetRoadLinks(true)), (Names{"plain-walled", "plain-island", "joiner-island"}));
    EXPECT_EQ(names(map.GetRoadLinks(false)), (Names{"plain-walled", "joiner-island"}));
}

}  // namespace boostmapsitestest
