/*
 * Exercises how BoostMap groups Voronoi cells into landmasses, walls cells off from each other and
 * merges landmasses along links. Rooms, parents and links are given by hand and the cells are cut
 * first; GenerateLandmasses then sets the nodes' landmasses and connections, and
 * MergeConnectedLandmasses works on that result. SeparateIslands needs no flood before it: it
 * paints walls into the tile grid from the cells, kinship and links. A merge deletes the landmass
 * it empties, so pointers taken earlier may no longer be valid.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <map>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/cellkinship.h"
#include "maplib/boostmap/voronoidiagram.h"
#include "support/test_support.h"

using namespace boostmaptest;

namespace boostmaplandmasstest {
constexpr Tile kGround = 3, kWall = 9;

using Room = PlacedRoom;

// Rooms in a 100 x 100 world of ground, with their links, laid out by hand.
struct World : PlacedWorld {
    World(const std::vector<Room>& rooms, const std::vector<std::pair<const char*, const char*>>& links)
        : PlacedWorld(rooms, links, kGround, kWall) {}
};

// Touching cells join when they are linked or kin, but a walled sibling joins only over a link.
// Blanks, their children and unpainted cells end up in no landmass, so an unpainted cell in the
// middle splits a linked row in two.
TEST(BoostMapLandmasses, FloodsJoinCellsOverLinksAndKinship) {
    struct Case {
        const char* what;
        std::vector<Room> rooms;
        std::vector<std::pair<const char*, const char*>> links;
        std::vector<std::vector<const char*>> landmasses;  // rooms in none are left out
    } cases[] = {
        {"linked touching cells", {{"a", "p1", 30, 50}, {"b", "p2", 70, 50}}, {{"a", "b"}}, {{"a", "b"}}},
        {"unlinked strangers", {{"a", "p1", 30, 50}, {"b", "p2", 70, 50}}, {}, {{"a"}, {"b"}}},
        {"unlinked siblings", {{"a", "p1", 30, 50}, {"b", "p1", 70, 50}}, {}, {{"a", "b"}}},
        {"blanks and their children",
         {{"a", "p1", 20, 50}, {"a:blank0", "p1", 50, 50, kNodeTypeBlank}, {"kid", "BLANK_PARENT", 80, 50}},
         {{"a", "a:blank0"}, {"a:blank0", "kid"}},
         {{"a"}}},
        {"a walled sibling without a link",
         {{"a", "p1", 30, 50}, {"w", "p1", 70, 50, kNodeTypeWalled}},
         {},
         {{"a"}, {"w"}}},
        {"a walled sibling over a link",
         {{"a", "p1", 30, 50}, {"w", "p1", 70, 50, kNodeTypeWalledUnlinked}},
         {{"w", "a"}},
         {{"a", "w"}}},
        {"not across an unpainted cell",
         {{"a", "p1", 15, 50}, {"u", "p1", 50, 50, kNodeTypeUnpainted}, {"b", "p2", 85, 50}},
         {{"a", "u"}, {"u", "b"}},
         {{"a"}, {"b"}}},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        World world(c.rooms, c.links);
        world.map.GenerateLandmasses();
        EXPECT_EQ(world.map.GetLandmasses().size(), c.landmasses.size()) << c.what;
        EXPECT_TRUE(log.Contains("[GenerateLandmasses] islands: " + std::to_string(c.landmasses.size()))) << c.what;
        std::map<std::string, Landmass*> expected;
        for (const std::vector<const char*>& group : c.landmasses) {
            Landmass* landmass = world.LandmassOf(group[0]);
            ASSERT_NE(landmass, nullptr) << c.what;
            for (const char* name : group) {
                expected[name] = landmass;
                const std::vector<MapNode*>& members = landmass->areas[std::string(LandmassBaseName(name))];
                EXPECT_NE(std::find(members.begin(), members.end(), &world.Node(name)), members.end())
                    << c.what << ": " << name;
            }
        }
        for (const Room& room : c.rooms)
            EXPECT_EQ(world.LandmassOf(room.name), expected.count(room.name) ? expected[room.name] : nullptr)
                << c.what << ": " << room.name;
    }
}

TEST(BoostMapLandmasses, StrangersRecordEachOtherAsConnectionsWithoutJoining) {
    World world({{"a", "p1", 30, 50}, {"b", "p2", 70, 50}}, {});
    world.map.GenerateLandmasses();
    EXPECT_TRUE(world.Connected("a", "b"));
    EXPECT_TRUE(world.Connected("b", "a"));
    EXPECT_NE(world.LandmassOf("a"), world.LandmassOf("b"));

    world.map.GenerateLandmasses();  // connections are made afresh, members appended again
    EXPECT_EQ(world.Node("a").connections.size(), 1u);
    EXPECT_EQ(world.map.GetLandmasses().size(), 2u);
    // The landmass of the first flood is kept, so a now stands twice in its list; code that floods
    // again must expect duplicates.
    EXPECT_EQ(world.LandmassOf("a")->areas["a"].size(), 2u);
}

// Linked rooms that are not kin (both force-disconnected), 40 apart across an edge that two
// unpainted cells cut to exactly 4 long, or 41 apart.
TEST(BoostMapLandmasses, TheFloodAndTheWallsDrawTheirLinesAtDifferentPlaces) {
    // The ends of the edge on x = 50 are as far from a as from c: 20 squared + (y - 50) squared =
    // 2 squared + (y - 72) squared gives y = 52, and by symmetry 48, so the edge is 4 long. With b
    // at 71 the border moves to 50.5 and the edge shrinks to 3.
    for (const float bx : {70.0f, 71.0f}) {
        World world({{"a", "root", 30, 50},
                     {"b", "root", bx, 50},
                     {"c", "root", 52, 72, kNodeTypeUnpainted},
                     {"d", "root", 52, 28, kNodeTypeUnpainted}},
                    {{"a", "b"}});
        // Both are children of root and would count as siblings; the flag takes the kinship away,
        // so that only the link can join them.
        world.Node("a").forceDisconnected = world.Node("b").forceDisconnected = 1;
        const CellKinship kinship(world.map);
        const MapSite& a = *world.Node("a").site;
        const MapSite& b = *world.Node("b").site;
        ASSERT_FALSE(kinship.Kin(a, b));
        ASSERT_TRUE(kinship.Linked(a, b));
        if (bx == 70.0f) {
            // The walk round a's cell ends only at the edge shared with b, so the two cells have
            // to touch.
            const VoronoiEdge* edge = world.Node("a").cell->incident_edge();
            while (edge->twin()->cell() != world.Node("b").cell) edge = edge->next();
            ASSERT_EQ(CellKinship::EdgeLength(*edge), 4.0f);
        }

        world.map.GenerateLandmasses();
        world.map.SeparateIslands(world.tiles, world.flags, nullptr, nullptr);
        // The flood accepts the edge of 4 but the walls do not, so at 70 the rooms share a
        // landmass and still have a wall between them.
        EXPECT_EQ(world.LandmassOf("a") == world.LandmassOf("b"), bx == 70.0f) << bx << " apart";
        EXPECT_EQ(world.Connected("a", "b"), bx == 70.0f) << bx;
        EXPECT_TRUE(world.Walled(50, 50)) << bx << ": an edge of 4 is not open";
    }
    // Without the cutting cells the edge is long, and the walls leave it open.
    World open({{"a", "root", 30, 50}, {"b", "root", 70, 50}}, {{"a", "b"}});
    open.Node("a").forceDisconnected = open.Node("b").forceDisconnected = 1;
    open.map.SeparateIslands(open.tiles, open.flags, nullptr, nullptr);
    EXPECT_FALSE(open.Walled(50, 50));
    EXPECT_TRUE(open.Walled(15, 50)) << "the border is walled";
    EXPECT_EQ(open.Node("a").open, 1);
}

TEST(BoostMapIslands, WalledCellsAreClosedAndJoinersKeepTheirOwnSideOpen) {
    struct Call {
        std::vector<Tile> tiles;
        // 77 is neither ground nor wall, so an answer painted into the grid would stand out.
        static Tile Validate(void* data, Tile tile) {
            static_cast<Call*>(data)->tiles.push_back(tile);
            return 77;
        }
    } calls;
    World walled({{"a", "p1", 30, 50}, {"w", "p1", 70, 50, kNodeTypeWalled}}, {{"a", "w"}});
    walled.Node("a").tile = 4;
    walled.Node("w").tile = 6;
    walled.map.SeparateIslands(walled.tiles, walled.flags, &Call::Validate, &calls);
    EXPECT_TRUE(walled.Walled(50, 50)) << "linked kin, yet walled";
    EXPECT_TRUE(walled.Walled(85, 50));
    EXPECT_TRUE(std::find(calls.tiles.begin(), calls.tiles.end(), 4) != calls.tiles.end());
    EXPECT_TRUE(std::find(calls.tiles.begin(), calls.tiles.end(), 6) != calls.tiles.end());
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_NE(walled.tiles.At(x, y), 77) << "walls are impassable";

    World joiner({{"a", "p1", 30, 50}, {"b", "p2", 70, 50}}, {});
    // The flag speaks only for a's own walls. The rooms are unlinked strangers, so b, without the
    // flag, still paints the border at x = 50.
    joiner.Node("a").siteFlags = kSiteFlagJoinsLandmasses;
    joiner.map.SeparateIslands(joiner.tiles, joiner.flags, nullptr, nullptr);
    EXPECT_FALSE(joiner.Walled(15, 50)) << "its border edges stay open";
    EXPECT_FALSE(joiner.Walled(30, 95));
    EXPECT_TRUE(joiner.Walled(50, 50)) << "the stranger walls the shared edge from its side";
    EXPECT_TRUE(joiner.Walled(85, 50));
    EXPECT_EQ(joiner.Node("a").open, 1);
    EXPECT_EQ(joiner.Node("b").open, 0);
}

// Three rooms in a row with unpainted cells between them: three landmasses that links join.
struct Row : World {
    // Sites stand 20 apart with unpainted cells at 30 and 70, so n1, n2 and n3 do not touch and
    // the flood alone cannot join them, linked or not.
    explicit Row(const std::vector<std::pair<const char*, const char*>>& links)
        : World({{"n1", "p1", 10, 50},
                 {"u1", "p1", 30, 50, kNodeTypeUnpainted},
                 {"n2", "p2", 50, 50},
                 {"u2", "p2", 70, 50, kNodeTypeUnpainted},
                 {"n3", "p3", 90, 50}},
                links) {
        map.GenerateLandmasses();
        for (const char* name : {"n1", "n2", "n3"}) landmasses.push_back(LandmassOf(name));
    }
    // Taken before any merge, in the order n1, n2, n3. After a merge only a surviving landmass may
    // be dereferenced; the others serve for comparing addresses.
    std::vector<Landmass*> landmasses;
};

TEST(BoostMapLandmasses, MergesFollowTheLinksInOrder) {
    Row forward({{"n1", "n2"}, {"n2", "n3"}});
    ASSERT_EQ(forward.map.GetLandmasses().size(), 3u);
    forward.map.MergeConnectedLandmasses(true);
    ASSERT_EQ(forward.map.GetLandmasses().size(), 1u);
    EXPECT_EQ(forward.map.GetLandmasses()[0].get(), forward.landmasses[0]) << "L2, then L3, into L1";
    for (const char* name : {"n1", "n2", "n3"}) EXPECT_EQ(forward.LandmassOf(name), forward.landmasses[0]) << name;
    EXPECT_EQ(forward.landmasses[0]->areas.size(), 3u);

    // A link moves its second room's landmass into its first room's. The first link puts L2 into
    // L1; at the second, n2 is already in L1, so all of L1 goes into L3, and n1 changes landmass
    // without a link to n3.
    Row backward({{"n1", "n2"}, {"n3", "n2"}});
    backward.map.MergeConnectedLandmasses(true);
    ASSERT_EQ(backward.map.GetLandmasses().size(), 1u);
    EXPECT_EQ(backward.map.GetLandmasses()[0].get(), backward.landmasses[2]) << "L1 went into L3";
    for (const char* name : {"n1", "n2", "n3"}) EXPECT_EQ(backward.LandmassOf(name), backward.landmasses[2]) << name;

    Row within({{"n1", "n2"}, {"n2", "n3"}});
    within.map.MergeConnectedLandmasses(false);
    EXPECT_EQ(within.map.GetLandmasses().size(), 3u) << "links between landmasses are not asked for";
    // Now the link from n2 to n3 counts and L3 goes into L2, while n1 stays apart because neither
    // end of its link has the flag.
    within.Node("n3").siteFlags = kSiteFlagJoinsLandmasses;
    within.map.MergeConnectedLandmasses(false);
    EXPECT_EQ(within.map.GetLandmasses().size(), 2u) << "but a joiner's are";
    EXPECT_EQ(within.LandmassOf("n3"), within.landmasses[1]);
}

TEST(BoostMapLandmasses, AMoveStoppedByABlankAreaClearsWhatItLeftBehind) {
    testsupport::LogCapture log;
    World world(
        {{"n1", "p1", 10, 50}, {"u1", "p1", 30, 50, kNodeTypeUnpainted}, {"n2", "p2", 60, 50}, {":odd", "p2", 85, 50}},
        {{"n1", "n2"}});
    world.map.GenerateLandmasses();
    Landmass* first = world.LandmassOf("n1");
    // These two touch and share a parent, so they form one landmass, and the link from n1 will try
    // to move both.
    ASSERT_EQ(world.LandmassOf(":odd"), world.LandmassOf("n2"));
    world.map.MergeConnectedLandmasses(true);
    EXPECT_TRUE(log.Contains("\tBLANK AREA?"));
    // The emptied landmass goes even though the move stopped early, so its rooms must be cleared
    // rather than left pointing at it.
    ASSERT_EQ(world.map.GetLandmasses().size(), 1u);
    EXPECT_EQ(world.map.GetLandmasses()[0].get(), first);
    EXPECT_EQ(world.LandmassOf("n2"), nullptr) << "never a deleted landmass";
    EXPECT_EQ(world.LandmassOf(":odd"), nullptr);
    world.map.MergeConnectedLandmasses(true);  // reads the cleared references (the sanitizers watch)
    world.map.GenerateLandmasses();
    EXPECT_NE(world.LandmassOf("n2"), nullptr);
}

// A chain of cells as long as a large graph floods on a stack far smaller than that depth of
// calls would need.
TEST(BoostMapLandmasses, ALongChainFloodsOnASmallStack) {
    constexpr int kRooms = 4000;
    BoostMap map(257, 257);
    map.SetWorldSize(kRooms + 10, 10);
    for (int i = 0; i < kRooms; ++i) {
        const std::string name = "r" + std::to_string(i);
        // Sites one apart in a world 10 high share edges 10 long, well above the 4 that the flood
        // accepts, so the chain does not break.
        PlaceRoom(map, name, static_cast<float>(i) + 5.0f, 5.0f);
        if (i > 0) map.AddLink("r" + std::to_string(i - 1), name);
    }
    map.BuildVoronoiCells();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB over 4000 cells leaves about 65 bytes a cell, too little for a nested call each. The
    // cells are cut beforehand on the normal stack, so only the flood runs on this one.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* data) -> void* {
        static_cast<BoostMap*>(data)->GenerateLandmasses();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &map), 0);
    // The flood has to finish before the map is read below, as nothing else orders the two
    // threads.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(map.GetLandmasses().size(), 1u);
    EXPECT_EQ(map.GetLandmasses()[0]->areas.size(), static_cast<size_t>(kRooms));
}

}  // namespace boostmaplandmasstest
