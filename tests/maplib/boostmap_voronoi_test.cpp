/*
 * Builds Voronoi cells for small sets of rooms and checks what the build leaves on each node:
 * cell, polygon, neighbours, centroid and ring state. A test sets the world size if it wants a
 * border, places its rooms, then builds, because the cells come from the sites present at that
 * moment. The ring states depend on the neighbours and on the order of the sites, so the Hexagon
 * helper can place its centre first or last. Other tests feed in sites and worlds that give no
 * proper cell and expect finite results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/voronoidiagram.h"
#include "maplib/polygon.h"
#include "support/test_support.h"

using namespace boostmaptest;

namespace {
bool Contains(const std::vector<Vector2>& polygon, float x, float y) { return PointInPolygon(Vector2(x, y), polygon); }

// Compares node addresses, so it works for the map's outside node as well as for rooms.
bool HasNeighbour(const MapNode& node, const MapNode* other) {
    for (const NodeConnection& c : node.neighbours)
        if (c.node == other) return true;
    return false;
}

// A centre with six rooms around it in a 300 x 300 world: the centre's cell touches no
// border, every outer cell does.
struct Hexagon {
    BoostMap map{300, 300};
    MapNode* centre = nullptr;
    std::vector<MapNode*> outer;

    // The centre's place in the site order decides whether its ring is examined before or after
    // the outer ones. Node pointers are kept while more rooms are added, so nodes must not move as
    // the map grows.
    explicit Hexagon(bool centreFirst, int32_t centreType = 0, int32_t firstOuterType = 0) {
        map.SetWorldSize(300, 300);
        if (centreFirst) centre = &PlaceRoom(map, "centre", 150.3f, 149.6f, centreType);
        for (int k = 0; k < 6; ++k) {
            // The outer sites lie 80 from the middle, the first at about (228.8, 163.9). The
            // centre's edges then run about 40 out and its corners about 46, far from the border
            // at 150.
            const double angle = (k * 60.0 + 10.0) * M_PI / 180.0;
            outer.push_back(&PlaceRoom(map, "outer" + std::to_string(k), 150.0f + 80.0f * std::cos(angle),
                                       150.0f + 80.0f * std::sin(angle), k == 0 ? firstOuterType : 0));
        }
        if (!centreFirst) centre = &PlaceRoom(map, "centre", 150.3f, 149.6f, centreType);
        map.BuildVoronoiCells();
    }
};
}  // namespace

TEST(BoostMapVoronoi, CellsGiveNeighboursCentroidsAndBorderRings) {
    Hexagon hex(true);
    EXPECT_EQ(hex.centre->state, kRingInner);
    ASSERT_NE(hex.centre->cell, nullptr);
    EXPECT_EQ(hex.centre->neighbours.size(), 6u);
    for (MapNode* outer : hex.outer) {
        EXPECT_EQ(outer->state, kRingBorder);
        EXPECT_TRUE(HasNeighbour(*hex.centre, outer));
        EXPECT_TRUE(HasNeighbour(*outer, &hex.map.GetOutsideNode()));
        ASSERT_GE(outer->polygon.size(), 3u);
        EXPECT_TRUE(Contains(outer->polygon, outer->site->x, outer->site->y));
    }
    // The site is slightly off the middle, at (150.3, 149.6), and the outer cells surround it
    // evenly, so the centroid is only expected within 2 of 150.
    EXPECT_NEAR(hex.centre->centroid.x, 150.0f, 2.0f);
    EXPECT_NEAR(hex.centre->centroid.y, 150.0f, 2.0f);
    EXPECT_TRUE(hex.map.CheckForValidCells());
}

TEST(BoostMapVoronoi, BlankRingsDependOnSiteOrder) {
    // The blank centre examined first: it sees only rings 4 and becomes 2; they stay 4.
    Hexagon first(true, kNodeTypeBlank);
    EXPECT_EQ(first.centre->state, kRingLoneBlank);
    for (MapNode* outer : first.outer) EXPECT_EQ(outer->state, kRingBorder);
    // Examined last: its neighbours see ring 1 and become 3 first; then it becomes 2.
    Hexagon last(false, kNodeTypeBlank);
    EXPECT_EQ(last.centre->state, kRingLoneBlank);
    for (MapNode* outer : last.outer) EXPECT_EQ(outer->state, kRingBesideBlank);
    // A blank touching the border stays 1: the outside counts as state 0.
    Hexagon border(true, 0, kNodeTypeUnpainted);
    EXPECT_EQ(border.outer[0]->state, kRingBlank);
    // The centre is not blank itself, but it borders the one blank outer cell, whose state is
    // still 1.
    EXPECT_EQ(border.centre->state, kRingBesideBlank);
}

TEST(BoostMapVoronoi, SitesTheDiagramCannotTakeGetNoCellAndTheRestStillMatch) {
    testsupport::LogCapture log;
    BoostMap map(100, 100);
    map.SetWorldSize(100, 100);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Sites that truncate onto the border, such as x 0.7 to 0 and y 100.9 to 100, one that is not
    // a number, and two beyond the 32-bit integer range.
    struct Bad {
        const char* name;
        float x, y;
    } bad[] = {{"on_left_border", 0.7f, 40.0f}, {"on_corner", 100.0f, 100.0f}, {"on_top", 30.0f, 100.9f},
               {"not_a_number", nan, 10.0f},    {"too_far", 3e9f, 10.0f},      {"too_far_below", 20.0f, -5e9f}};
    PlaceRoom(map, "first", 20.5f, 20.5f);
    for (const Bad& b : bad) PlaceRoom(map, b.name, b.x, b.y);
    PlaceSite(map, "ghost", 80.0f, 20.0f);  // a site without a node
    MapNode& inside = PlaceRoom(map, "inside", 50.7f, 50.2f);
    MapNode& twin = PlaceRoom(map, "twin", 50.2f, 50.9f);  // truncates onto "inside"
    MapNode& outside = PlaceRoom(map, "outside", 150.0f, 50.0f);
    map.BuildVoronoiCells();

    for (const Bad& b : bad) {
        const MapNode* node = map.GetNode(b.name);
        EXPECT_EQ(node->cell, nullptr) << b.name;
        EXPECT_TRUE(node->polygon.empty()) << b.name;
        // A node without a cell still reads as an inner one, so the state alone does not tell that
        // a cell exists; check the cell pointer.
        EXPECT_EQ(node->state, kRingInner) << b.name;
    }
    // Both sites truncate to (50, 50), and exactly one of them gets the cell. Which one is not
    // fixed, so the checks below go on with the one that did.
    EXPECT_TRUE((inside.cell == nullptr) != (twin.cell == nullptr));
    MapNode& kept = inside.cell ? inside : twin;
    // Skipped sites lie between "first" and the other two. If skipping shifted the match of cells
    // to sites, a polygon would no longer contain its own site. The outside room at x 150 keeps a
    // cell although the world ends at 100.
    for (MapNode* node : {map.GetNode("first"), &kept, &outside}) {
        ASSERT_NE(node->cell, nullptr);
        EXPECT_TRUE(Contains(node->polygon, node->site->x, node->site->y)) << node->site->name;
        for (const NodeConnection& c : node->neighbours) EXPECT_NE(c.node, nullptr);
    }
    EXPECT_TRUE(log.Contains("[ghost] iter->pData is null!"));
    EXPECT_TRUE(log.Contains("[!]\t points[idx].pData == NULL || points[idx].pData->cell == NULL"));
    EXPECT_FALSE(map.CheckForValidCells());
}

TEST(BoostMapVoronoi, DegenerateWorldsAndSiteSetsStayFinite) {
    // Worlds without area, with one side zero, of a single tile, and with the largest 32-bit
    // unsigned width.
    struct World {
        uint32_t w, h;
    } worlds[] = {{0, 0}, {0, 50}, {50, 0}, {1, 1}, {100, 100}, {4294967295u, 10}};
    // No site, one site, duplicates (10.5 truncates to 10), sites in a line along the edge and
    // along the diagonal, sites far outside up to the largest float below 2^31, and a tight
    // cluster with outliers.
    const std::vector<std::vector<std::pair<float, float>>> siteSets = {
        {},
        {{10, 10}},
        {{10, 10}, {10, 10}, {10.5f, 10.5f}},
        {{0, 0}, {0, 25}, {0, 50}},
        {{5, 5}, {10, 10}, {15, 15}, {20, 20}, {25, 25}},
        {{-20, -20}, {-10, 30}, {1e6f, -1e6f}, {2147483520.0f, 5}},
        {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {40, 1}, {49, 49}},
    };
    for (const World& world : worlds) {
        for (size_t s = 0; s < siteSets.size(); ++s) {
            // A fresh map for each of the 42 pairs of world and site set, so nothing carries over
            // from one to the next.
            BoostMap map(257, 257);
            map.SetWorldSize(world.w, world.h);
            for (size_t i = 0; i < siteSets[s].size(); ++i)
                PlaceRoom(map, "n" + std::to_string(i), siteSets[s][i].first, siteSets[s][i].second);
            map.BuildVoronoiCells();
            for (const auto& [name, node] : map.GetNodes())
                for (const Vector2& p : node->polygon)
                    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << world.w << "x" << world.h << " set " << s;
        }
    }
}

// With no border around them, the cells of three sites run to infinity. Their polygons must still
// close with at least three corners around the site, and no node may be marked as a border cell.
TEST(BoostMapVoronoi, WithoutAWorldSizeOuterCellsAreClippedAndNoneIsABorderCell) {
    BoostMap map(257, 257);
    PlaceRoom(map, "a", 20, 20);
    PlaceRoom(map, "b", 60, 25);
    PlaceRoom(map, "c", 40, 70);
    map.BuildVoronoiCells();
    for (const char* name : {"a", "b", "c"}) {
        const MapNode* node = map.GetNode(name);
        EXPECT_EQ(node->state, kRingInner) << name;
        ASSERT_GE(node->polygon.size(), 3u) << name;
        EXPECT_TRUE(Contains(node->polygon, node->site->x, node->site->y)) << name;
    }
}

TEST(BoostMapVoronoi, AnEmptyGraphHasOnlyBorderCells) {
    BoostMap map(257, 257);
    map.SetWorldSize(100, 100);
    map.AddNode("lonely", nullptr, 0, PackedColour(), 0, 5);
    // The node has no site, so the diagram holds border cells only, and each of them must map to
    // no site.
    map.GenerateVoronoiMap(0);
    ASSERT_NE(map.GetDiagram(), nullptr);
    EXPECT_FALSE(map.GetDiagram()->diagram.cells().empty());
    for (const VoronoiCell& cell : map.GetDiagram()->diagram.cells())
        EXPECT_EQ(map.GetDiagram()->SiteOfCell(cell), VoronoiDiagram::kNone);
    EXPECT_EQ(map.GetNode("lonely")->cell, nullptr);
}

TEST(BoostMapVoronoi, GenerateWithoutStepsResetsNodesAndRebuildsCellsFromTheCurrentSites) {
    BoostMap map(257, 257);
    map.SetWorldSize(100, 100);
    MapNode& a = PlaceRoom(map, "a", 30, 30);
    PlaceRoom(map, "b", 70, 60);
    // Stale outline of two points: three or more afterwards show that it was replaced, not kept.
    a.polygon.assign(2, Vector2(1, 1));
    map.GenerateVoronoiMap(0);
    EXPECT_NE(a.cell, nullptr);
    // The node points into the map's list of points; "a" was placed first, so it must refer to
    // entry 0 after the rebuild.
    EXPECT_EQ(a.site, &map.GetPoints()[0]);
    EXPECT_GE(a.polygon.size(), 3u);
    EXPECT_TRUE(Contains(a.polygon, 30, 30));
}
