/*
 * Checks the borders between rooms in a BoostMap, first as point lists and then as painted tiles.
 * The fixture places rooms, builds their Voronoi cells and fills a grid with invalid tiles.
 * AppendSharedBorder and AppendRoadPoints are compared with points that follow from the geometry,
 * and DrawEdge and DrawNodeBorder by looking at single tiles beside the expected lines. Rooms must
 * be placed before BuildVoronoiCells, since the tests work on the cells it makes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/voronoidiagram.h"
#include "vector_printing.h"

using namespace boostmaptest;

namespace boostmapborderstest {
constexpr Tile kInvalid = 1, kGround = 3, kWall = 9;

void ExpectPoints(const std::vector<Vector2>& actual, const std::vector<Vector2>& expected, const char* what) {
    // Guards the indexing below. A fatal failure leaves just this helper, so the calling test
    // carries on with its next case.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(actual[i].x, expected[i].x) << what << " " << i;
        EXPECT_FLOAT_EQ(actual[i].y, expected[i].y) << what << " " << i;
    }
}

// Three rooms in a 100 x 100 world: a and b either side of x = 50, c above them both.
class CellBorders : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes tile 1 the invalid one. DrawNodeBorder paints over invalid tiles alone, so its
        // test depends on this role.
        groups.AddRole(TileRole::Invalid, kInvalid, kInvalid);
        map.SetWorldSize(100, 100);
        a = &PlaceRoom(map, "a", 30, 50);
        b = &PlaceRoom(map, "b", 70, 50);
        c = &PlaceRoom(map, "c", 50, 80);
        // Low in the right-hand corner, where its cell shares no edge with a's. It serves as the
        // case without a common border.
        far = &PlaceRoom(map, "far", 90, 8);
        map.BuildVoronoiCells();
        Fill(kInvalid);
    }
    void Fill(Tile tile) {
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) tiles.At(x, y) = tile;
    }
    // Walks once round the node's cell and returns the first edge that passes the test, or null
    // after a full turn. The cells must have been built, and the cell must have an incident edge
    // to start from.
    const VoronoiEdge* FindEdge(const MapNode& node, const std::function<bool(const VoronoiEdge&)>& test) const {
        const VoronoiEdge* edge = node.cell->incident_edge();
        do {
            if (test(*edge)) return edge;
            edge = edge->next();
        } while (edge != node.cell->incident_edge());
        return nullptr;
    }

    InstalledTileGroups groups;
    BoostMap map{257, 257};
    MapNode *a, *b, *c, *far;
    TileGrid tiles{100, 100}, flags{100, 100};
};

TEST_F(CellBorders, SharedBordersByKind) {
    // Each corner is equally far from its nearest rooms and world borders. ab0 is 29 from a, from
    // b and from the bottom at y = 0. ab1 is about 21.67 from a, b and c. ac1 is about 25.22 from
    // a, c and the top at y = 100.
    const Vector2 ab0{50, 29}, ab1{50, 58.3333321f}, ac1{25.327486f, 74.7816772f};
    const Vector2 bottomLeft{25.2277451f, 25.2277451f}, topLeft{25.2277451f, 74.7722549f};
    struct Case {
        const char* what;
        const MapNode* other;
        int32_t kind;
        bool shared;
        std::vector<Vector2> points;
    } cases[] = {
        {"kind 2, a and b", b, 2, true, {ab0, ab1}},
        {"kind 2, a and c", c, 2, true, {ab1, ac1}},
        {"kind 2, no shared edge", far, 2, false, {}},
        {"kind 4 walks forwards from the incident edge", c, 4, true, {ab0, ab1, ab1, ac1}},
        {"kind 3 walks backwards round the border",
         c,
         3,
         true,
         {ab0, ab1, bottomLeft, ab0, topLeft, bottomLeft, ac1, topLeft, ab1, ac1}},
    };
    // Every edge adds both its ends, so corners repeat. From a's incident edge, kind 4 takes two
    // edges and stops with the one shared with c. Kind 3 reaches that edge the other way round,
    // after five edges and ten points. It visits them in reverse, but each edge still lists its
    // own start before its end.
    for (const Case& k : cases) {
        std::vector<Vector2> points;
        EXPECT_EQ(AppendSharedBorder(points, a->cell, k.other->cell, k.kind), k.shared) << k.what;
        ExpectPoints(points, k.points, k.what);
    }
    std::vector<Vector2> none;
    EXPECT_FALSE(AppendSharedBorder(none, a->cell, nullptr, 4));
    EXPECT_FALSE(AppendSharedBorder(none, nullptr, b->cell, 4));
    EXPECT_TRUE(none.empty());
}

TEST_F(CellBorders, RoadPointsFollowTheRoadMode) {
    a->connections.push_back({1, c});
    // Moved off c's site at (50, 80), so the expected midpoint shows which of the two was used:
    // halfway from (30, 50) is (40, 65) to the site but (40.5, 63.5) to the centroid.
    c->centroid = {51, 77};
    struct Case {
        const char* what;
        int32_t mode, otherMode;
        std::vector<Vector2> points;
    } cases[] = {
        {"its site, then halfway to the connection's site", 1, 1, {{30, 50}, {40, 65}}},
        {"towards a connection of another mode: its centroid", 1, 0, {{30, 50}, {40.5f, 63.5f}}},
        {"no points, and so no midpoint", 2, 1, {}},
        {"no points in mode 5 either", 5, 1, {}},
        {"the border forwards without its last point",
         4,
         1,
         {{50, 29}, {50, 58.3333321f}, {50, 58.3333321f}, (Vector2(50, 58.3333321f) + Vector2(50, 80)) * 0.5f}},
        {"the centroid", 0, 1, {a->centroid, (a->centroid + Vector2(50, 80)) * 0.5f}},
    };
    // The midpoint starts from the last point kept, not from a's site. In mode 4 the border's
    // final point is dropped, which leaves (50, 58.33), and halfway to c's site is (50, 69.17).
    for (const Case& k : cases) {
        a->roadMode = k.mode;
        c->roadMode = k.otherMode;
        std::vector<Vector2> points;
        a->AppendRoadPoints(points, *c);
        ExpectPoints(points, k.points, k.what);
    }
    // Without the connection there is no midpoint.
    a->roadMode = 1;
    std::vector<Vector2> points;
    a->AppendRoadPoints(points, *b);
    ExpectPoints(points, {{30, 50}}, "no connection");
}

TEST_F(CellBorders, EdgesAreDrawnFiveTimesOverAlongTheirArcs) {
    Fill(kGround);
    const VoronoiEdge* shared = FindEdge(*a, [&](const VoronoiEdge& e) { return e.twin()->cell() == b->cell; });
    ASSERT_NE(shared, nullptr);
    map.DrawEdge(tiles, flags, *shared, kWall);
    // The edge is vertical at x = 50. The copies shifted by one tile to either side widen it to
    // three columns, and the vertical shifts lengthen it from y = 29 to 28.
    for (int x : {49, 50, 51}) EXPECT_EQ(tiles.At(x, 40), kWall) << x << " (valid tiles are overwritten)";
    for (int x : {48, 52}) EXPECT_EQ(tiles.At(x, 40), kGround) << x;
    EXPECT_EQ(tiles.At(50, 28), kWall) << "shifted down by one";
    EXPECT_EQ(tiles.At(50, 27), kGround);

    // a's bottom edge is an arc against the border: at x = 37 it runs at y 25.49, where its
    // chord would run at 27.
    const VoronoiEdge* arc = FindEdge(*a, [](const VoronoiEdge& e) {
        // Of a's curved edges, only the bottom one ends at x = 50, the corner shared with b. The
        // null checks come first because an infinite edge lacks a vertex.
        return !e.is_linear() && e.vertex0() && e.vertex1() && e.vertex1()->x() == 50.0;
    });
    ASSERT_NE(arc, nullptr);
    map.DrawEdge(tiles, flags, *arc, kWall);
    // The arc keeps equal distance from a and the bottom border, so y = ((37 - 30)² + 50²) / 100 =
    // 25.49. Row 25 shifted down paints 24. A straight chord near 27 would have painted row 28
    // instead.
    EXPECT_EQ(tiles.At(37, 24), kWall);
    EXPECT_EQ(tiles.At(37, 28), kGround);
}

TEST(BoostMapBorders, FarEdgesDrawNothing) {
    BoostMap map(257, 257);
    map.SetWorldSize(100, 100);
    // A site far east of the world: the border's corner cells meet its cell some 10000 out, on
    // edges along the world's bottom and top rows, which lie inside this wide grid.
    PlaceRoom(map, "room", 50, 50);
    PlaceRoom(map, "east", 20000, 50);
    map.BuildVoronoiCells();
    TileGrid tiles(10100, 101), flags(10100, 101);
    size_t farEdges = 0;
    for (const VoronoiEdge& edge : map.GetDiagram()->diagram.edges()) {
        // Skips infinite edges and those with both ends near, which leaves finite edges with at
        // least one far end.
        if (!edge.vertex0() || !edge.vertex1() || (IsNearVertex(*edge.vertex0()) && IsNearVertex(*edge.vertex1())))
            continue;
        ++farEdges;
        map.DrawEdge(tiles, flags, edge, 9);
    }
    // Keeps the test from passing with nothing drawn. The diagram stores half-edges, so an edge
    // and its twin count as two.
    EXPECT_GE(farEdges, 2u);
    for (int y = 0; y < tiles.Height(); ++y)
        for (int x = 0; x < tiles.Width(); ++x) ASSERT_EQ(tiles.At(x, y), kNoTile) << x << "," << y;
}

TEST_F(CellBorders, NodeBordersPaintOnlyInvalidTilesThreeTimesOver) {
    // Mode 1 on both sides makes the line run from site to site: halfway from (30, 50) to (70, 50)
    // is (50, 50). The connection is required too, as without it there is no midpoint and so no
    // line.
    a->roadMode = b->roadMode = 1;
    a->connections.push_back({1, b});
    // One valid tile in the line's path. DrawEdge would overwrite it, but DrawNodeBorder must
    // leave it.
    tiles.At(40, 50) = kGround;
    map.DrawNodeBorder(tiles, flags, *a, *b, kWall);
    // From a's site halfway to b's: (30, 50) to (50, 50), and shifted right and down.
    for (int x = 30; x <= 50; ++x)
        if (x != 40) { EXPECT_EQ(tiles.At(x, 50), kWall) << x; }
    EXPECT_EQ(tiles.At(40, 50), kGround) << "a valid tile is kept";
    EXPECT_EQ(tiles.At(35, 51), kWall);
    EXPECT_EQ(tiles.At(35, 49), kInvalid) << "no line shifted up";
    EXPECT_EQ(tiles.At(51, 50), kInvalid);

    // Clears the walls of the first drawing and the ground tile at x = 40, so the whole row can be
    // checked for staying invalid.
    Fill(kInvalid);
    a->roadMode = 2;
    map.DrawNodeBorder(tiles, flags, *a, *b, kWall);
    for (int x = 0; x < 100; ++x) EXPECT_EQ(tiles.At(x, 50), kInvalid) << "mode 2 gives no points";
}

}  // namespace boostmapborderstest
