#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/parabola.h"

using namespace boostmaptest;

namespace {
// How far the chord a-b strays from the parabola of focus f over the line y = 0: the arc's
// furthest point from the chord is where its tangent runs parallel to it.
double ChordDeviation(double fx, double fy, double ax, double ay, double bx, double by) {
    auto y = [&](double x) { return ((x - fx) * (x - fx) + fy * fy) / (2.0 * fy); };
    const double tx = fx + (by - ay) / (bx - ax) * fy, ty = y(tx);
    return std::fabs((bx - ax) * (ty - ay) - (by - ay) * (tx - ax)) / std::hypot(bx - ax, by - ay);
}

// p in the frame of the square world's side nearest to ref, in which that side is y = 0.
Vector2 ToNearestSideFrame(Vector2 p, Vector2 ref, float side) {
    const float d[4] = {ref.y, side - ref.y, ref.x, side - ref.x};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (d[i] < d[best]) best = i;
    switch (best) {
        case 0:
            return {p.x, p.y};
        case 1:
            return {p.x, side - p.y};
        case 2:
            return {p.y, p.x};
        default:
            return {p.y, side - p.x};
    }
}
}  // namespace

TEST(BoostMapOutline, SetWorldSizeReplacesTheBorderAndBounds) {
    BoostMap map(257, 257);
    EXPECT_TRUE(map.GetBorderSegments().empty());
    EXPECT_EQ(map.GetXMax(), 257.0);
    map.SetWorldSize(100, 50);
    const std::vector<BorderSegment>& border = map.GetBorderSegments();
    ASSERT_EQ(border.size(), 4u);
    const double expected[4][4] = {{0, 0, 100, 0}, {100, 0, 100, 50}, {100, 50, 0, 50}, {0, 50, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(border[i].x0, expected[i][0]);
        EXPECT_EQ(border[i].y0, expected[i][1]);
        EXPECT_EQ(border[i].x1, expected[i][2]);
        EXPECT_EQ(border[i].y1, expected[i][3]);
    }
    EXPECT_EQ(map.GetXMin(), 0.0);
    EXPECT_EQ(map.GetXMax(), 100.0);
    EXPECT_EQ(map.GetYMin(), 0.0);
    EXPECT_EQ(map.GetYMax(), 50.0);
    EXPECT_EQ(map.GetWidth(), 100);
    EXPECT_EQ(map.GetHeight(), 50);
    map.SetWorldSize(4294967295u, 7);
    EXPECT_EQ(map.GetWidth(), INT32_MAX);
}

TEST(BoostMapOutline, ALoneSitesCellIsFourSampledArcsWithinTolerance) {
    BoostMap map(257, 257);
    map.SetWorldSize(100, 100);
    MapNode& node = PlaceRoom(map, "only", 50.0f, 50.0f);
    map.BuildVoronoiCells();
    const std::vector<Vector2>& polygon = node.polygon;
    ASSERT_GT(polygon.size(), 16u);  // four arcs, each sampled
    const double tolerance = 0.001 * 100.0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        // Every point lies on the arc of its nearest side: as far from the site as from that side.
        const Vector2 p = ToNearestSideFrame(polygon[i], polygon[i], 100.0f);
        EXPECT_NEAR(std::hypot(p.x - 50.0, p.y - 50.0), p.y, 1e-3) << i;
        // Each chord in the frame of the side its middle is nearest to.
        const Vector2 next = polygon[(i + 1) % polygon.size()];
        if (next == polygon[i]) continue;  // the vertex two arcs share
        const Vector2 middle = (polygon[i] + next) * 0.5f;
        const Vector2 a = ToNearestSideFrame(polygon[i], middle, 100.0f);
        const Vector2 b = ToNearestSideFrame(next, middle, 100.0f);
        EXPECT_LE(ChordDeviation(50.0, 50.0, a.x, a.y, b.x, b.y), tolerance + 1e-4) << i;
    }
    // The arcs end exactly on the cell's corners, where site and two sides are equally far.
    int corners = 0;
    for (const Vector2& p : polygon) {
        const float d = std::hypot(p.x - 50.0f, p.y - 50.0f);
        if (std::fabs(std::min(p.x, 100.0f - p.x) - d) < 1e-3f && std::fabs(std::min(p.y, 100.0f - p.y) - d) < 1e-3f)
            ++corners;
    }
    EXPECT_EQ(corners, 8);  // each corner ends one arc and starts the next
    EXPECT_EQ(node.state, kRingBorder);
}

TEST(BoostMapOutline, TheBisectorOfTwoSitesIsOneLinearEdgeOfTwoVertices) {
    BoostMap map(257, 257);
    map.SetWorldSize(100, 100);
    MapNode& a = PlaceRoom(map, "a", 30.0f, 50.0f);
    MapNode& b = PlaceRoom(map, "b", 70.0f, 50.0f);
    map.BuildVoronoiCells();
    // On x = 50 the bisector meets the bottom and top arcs where (20^2 + (50 - y)^2) = y^2. The
    // arcs beside it repeat its vertices; the edge itself is the one step along x = 50.
    for (const MapNode* node : {&a, &b}) {
        const std::vector<Vector2>& polygon = node->polygon;
        std::vector<std::pair<float, float>> steps;
        for (size_t i = 0; i < polygon.size(); ++i) {
            const Vector2 p = polygon[i], q = polygon[(i + 1) % polygon.size()];
            if (p.x == 50.0f && q.x == 50.0f && p.y != q.y) steps.emplace_back(std::min(p.y, q.y), std::max(p.y, q.y));
        }
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0], std::make_pair(29.0f, 71.0f));
        EXPECT_TRUE(std::find_if(node->neighbours.begin(), node->neighbours.end(), [&](const NodeConnection& c) {
                        return c.node == (node == &a ? &b : &a);
                    }) != node->neighbours.end());
    }
}

TEST(BoostMapOutline, ArcSamplingEndsOnEveryInput) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        VoronoiPoint focus, s0, s1, a, b;
        double maxDist;
    } cases[] = {
        {"ordinary", {5, 5}, {0, 0}, {10, 0}, {0, 5}, {10, 5}, 0.01},
        {"no tolerance", {5, 5}, {0, 0}, {10, 0}, {0, 5}, {10, 5}, 0.0},
        {"focus on the line", {5, 0}, {0, 0}, {10, 0}, {0, 5}, {10, 5}, 0.01},
        {"segment of no length", {5, 5}, {3, 3}, {3, 3}, {0, 5}, {10, 5}, 0.01},
        {"ends on one point", {5, 5}, {0, 0}, {10, 0}, {2, 3}, {2, 3}, 0.01},
        {"not a number", {nan, 5}, {0, 0}, {10, 0}, {0, 5}, {10, 5}, 0.01},
        {"infinite end", {5, 5}, {0, 0}, {10, 0}, {0, 5}, {inf, 5}, 0.01},
        {"far out", {1e9, 1e9}, {-2e9, 0}, {2e9, 0}, {-1e9, 1e9}, {1e9, 1e9}, 1e-9},
    };
    for (const Case& c : cases) {
        std::vector<VoronoiPoint> arc{c.a, c.b};
        SampleParabolicArc(c.focus, c.s0, c.s1, c.maxDist, arc);
        ASSERT_GE(arc.size(), 2u) << c.what;
        EXPECT_LE(arc.size(), 4098u) << c.what;
        EXPECT_EQ(arc.front().x, c.a.x) << c.what;
        EXPECT_EQ(arc.back().x, c.b.x) << c.what;
        EXPECT_EQ(arc.back().y, c.b.y) << c.what;
        for (size_t i = 1; i + 1 < arc.size(); ++i)
            EXPECT_TRUE(std::isfinite(arc[i].x) && std::isfinite(arc[i].y)) << c.what;
    }
}
