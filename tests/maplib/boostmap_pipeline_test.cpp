/*
 * Takes small worlds of named rooms and links through layout, blank nodes, fitting and the cell
 * check, and tests what these steps leave in the map. Rooms and links come first, then
 * InitializeNodePoints and LayoutStep, then AddEmptyNodes, since a blank is set beside a site that
 * already has its position. Random draws use state outside the map, so tests that depend on them
 * call pcg32_srand first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "support/test_support.h"
#include "util/pcg32.h"

using namespace boostmaptest;

namespace {
// Rooms in a ring with a few chords, as a recipe would describe a small world.
void BuildWorld(BoostMap& map, int rooms) {
    for (int i = 0; i < rooms; ++i) AddRoomNode(map, "room" + std::to_string(i), i % 7 == 3 ? kNodeTypeMayGetBlank : 0);
    for (int i = 0; i < rooms; ++i) map.AddLink("room" + std::to_string(i), "room" + std::to_string((i + 1) % rooms));
    // The bound keeps i + 5 a real room: 24 rooms give the chords 0-5, 4-9, 8-13, 12-17 and 16-21.
    for (int i = 0; i + 5 < rooms; i += 4) map.AddLink("room" + std::to_string(i), "room" + std::to_string(i + 5));
    map.AddLink("room0", "leaf");
    AddRoomNode(map, "leaf");
}

// Everything a run leaves that later passes read, as bytes.
std::string Snapshot(const BoostMap& map) {
    std::string out;
    auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    for (const MapSite& site : map.GetPoints()) {
        put(&site.x, sizeof site.x);
        put(&site.y, sizeof site.y);
        out += site.name;
    }
    for (const auto& [name, node] : map.GetNodes()) {
        out += name;
        put(node->polygon.data(), node->polygon.size() * sizeof(Vector2));
        put(&node->centroid, sizeof node->centroid);
        put(&node->state, sizeof node->state);
        // Neighbours are written by site name because their addresses may differ between two runs
        // that agree in everything else.
        for (const NodeConnection& c : node->neighbours) out += c.node->site ? c.node->site->name : "-";
    }
    return out;
}

// The cell check is an EXPECT because a failing ASSERT returns no value, which does not compile in
// a function returning a string.
std::string GenerateWorld(uint32_t seed) {
    pcg32_srand(seed);
    BoostMap map(257, 257);
    BuildWorld(map, 24);
    LayOutAndCommit(map, 3);
    EXPECT_TRUE(map.CheckForValidCells());
    return Snapshot(map);
}
}  // namespace

TEST(BoostMapPipeline, TheSameCallsGiveTheSameBytes) {
    const std::string first = GenerateWorld(7);
    EXPECT_EQ(GenerateWorld(7), first);
    EXPECT_NE(GenerateWorld(8), first);  // other blanks, other layout
}

TEST(BoostMapPipeline, BlankNodesHangOffTheirSiteUnderTheBlankParent) {
    size_t blanks = 0;
    // A blank is a matter of chance, so one seed may give none. Six seeds and the count at the end
    // keep this test from passing without having checked a blank.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        pcg32_srand(seed);
        BoostMap map(257, 257);
        map.SetImpassableTile(99);
        BuildWorld(map, 12);
        map.InitializeNodePoints();
        map.LayoutStep();
        const size_t sitesBefore = map.GetPoints().size();
        map.AddEmptyNodes();

        const MapNode* blankParent = map.GetNode("BLANK_PARENT");
        ASSERT_NE(blankParent, nullptr);
        EXPECT_EQ(blankParent->type, kNodeTypeBlank);
        EXPECT_EQ(blankParent->colour.ToUInt32(), 0u);
        EXPECT_EQ(blankParent->tile, 99);
        for (size_t i = sitesBefore; i < map.GetPoints().size(); ++i) {
            const MapSite& blank = map.GetPoints()[i];
            ++blanks;
            // ":blank0" has 7 characters, so room3:blank0 gives room3. For a shorter name the
            // subtraction wraps and substr returns the whole name, which the next assertion
            // rejects.
            const std::string owner = blank.name.substr(0, blank.name.size() - 7);
            ASSERT_EQ(blank.name, owner + ":blank0");
            const MapSite* site = map.GetSite(owner);
            ASSERT_NE(site, nullptr);
            const MapNode* node = blank.pData;
            EXPECT_TRUE(site->pData->type == kNodeTypeMayGetBlank || owner == "leaf");
            EXPECT_EQ(node->parent, blankParent);
            EXPECT_EQ(node->type, kNodeTypeBlank);
            EXPECT_EQ(node->state, kRingBlank);
            EXPECT_EQ(node->colour.ToUInt32(), 0xFF0000FFu);
            for (float d : {std::fabs(blank.x - site->x), std::fabs(blank.y - site->y)})
                EXPECT_TRUE(d == 20.0f || d == 21.0f || d == 22.0f) << d;
            EXPECT_EQ(map.GetOrAddVertex(blank.name), i);  // the next vertex number
        }
    }
    EXPECT_GT(blanks, 0u);
}

TEST(BoostMapPipeline, ASecondBlankOfTheSameNameReusesItsVertex) {
    BoostMap map(257, 257);
    AddRoomNode(map, "leaf", kNodeTypeMayGetBlank);  // drawn for whatever its link count
    map.AddLink("leaf", "hub");
    map.InitializeNodePoints();
    map.LayoutStep();
    // Draw until the leaf gets a blank twice (each pass gives it one with probability 1/2).
    pcg32_srand(3);
    const MapNode* firstBlank = nullptr;
    for (int pass = 0; pass < 64 && !map.GetNode("leaf:blank0"); ++pass) map.AddEmptyNodes();
    firstBlank = map.GetNode("leaf:blank0");
    ASSERT_NE(firstBlank, nullptr);
    const uint32_t vertex = map.GetOrAddVertex("leaf:blank0");
    // The new node is told from the old by its address. That works because the replaced node is
    // kept alive; if it were freed, the new one could land on the same address.
    for (int pass = 0; pass < 64 && map.GetNode("leaf:blank0") == firstBlank; ++pass) map.AddEmptyNodes();
    ASSERT_NE(map.GetNode("leaf:blank0"), firstBlank);
    EXPECT_EQ(map.GetOrAddVertex("leaf:blank0"), vertex);
    const uint32_t leaf = map.GetOrAddVertex("leaf");
    size_t links = 0;
    for (auto [it, end] = boost::out_edges(leaf, map.GetGraph()); it != end; ++it)
        links += boost::target(*it, map.GetGraph()) == vertex;
    EXPECT_EQ(links, 2u);
    size_t named = 0;
    for (const MapSite& site : map.GetPoints()) named += site.name == "leaf:blank0";
    EXPECT_EQ(named, 2u);
    EXPECT_EQ(firstBlank->parent, map.GetNode("BLANK_PARENT"));  // the replaced node stays valid
}

TEST(BoostMapPipeline, SitesFitIntoTheWorldAroundItsCentre) {
    BoostMap map(257, 257);
    PlaceRoom(map, "a", 10.5f, 5.0f);
    PlaceRoom(map, "b", 40.25f, 15.0f);
    PlaceRoom(map, "c", 20.0f, 30.0f);
    // The x values span 40.25 - 10.5 = 29.75, cut to 29, and the margin of 20 counts on both
    // sides.
    EXPECT_EQ(map.GetSitesWidth(20), 29 + 40);
    EXPECT_EQ(map.GetSitesHeight(0), 25);
    map.SetWorldSize(100, 100);
    map.FitSitesToWorld(2.0f, 2.0f);
    const std::deque<MapSite>& sites = map.GetPoints();
    // The middle of the sites' bounding box, (25.375, 17.5), moves to (50, 50) and distances from
    // it double: 10.5 lies 14.875 to its left and ends at 50 - 29.75.
    EXPECT_FLOAT_EQ(sites[0].x, 50.0f - 29.75f);
    EXPECT_FLOAT_EQ(sites[1].x, 50.0f + 29.75f);
    EXPECT_FLOAT_EQ(sites[0].y, 25.0f);
    EXPECT_FLOAT_EQ(sites[2].y, 75.0f);
    // No BuildVoronoiCells call comes before this: fitting has to leave the cells built.
    EXPECT_TRUE(map.CheckForValidCells());
    for (const MapSite& site : sites) EXPECT_NE(site.pData->cell, nullptr);

    BoostMap empty(257, 257);
    EXPECT_EQ(empty.GetSitesWidth(20), 40);  // only the margins
}

TEST(BoostMapPipeline, TheValidityCheckStopsAtTheFirstFailingNodeByName) {
    testsupport::LogCapture log;
    BoostMap map(257, 257);
    AddRoomNode(map, "b_fail");
    AddRoomNode(map, "a_fail");
    AddRoomNode(map, "blank", kNodeTypeBlank);
    map.AddNode("orphan", nullptr, 0, PackedColour(), 0, 5);
    // Two vertices enclose no area, so b_fail would fail as well. That it goes unreported shows
    // the check stopped at a_fail, which was added later but sorts first.
    map.GetNode("b_fail")->polygon.assign(2, Vector2());
    EXPECT_FALSE(map.CheckForValidCells());
    EXPECT_TRUE(log.Contains("[BoostMap::CheckForValidCells] fail for a_fail: 0"));
    EXPECT_FALSE(log.Contains("b_fail"));

    // Neither a blank node nor one added with a null parent needs a cell: no cells are built here
    // and the check still passes.
    BoostMap ok(257, 257);
    AddRoomNode(ok, "blank", kNodeTypeBlank);
    ok.AddNode("orphan", nullptr, 0, PackedColour(), 0, 5);
    EXPECT_TRUE(ok.CheckForValidCells());
}
