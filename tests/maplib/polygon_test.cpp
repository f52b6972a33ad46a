/*
 * Checks the polygon geometry: a winding test for points, an area-weighted centroid, and an
 * outline that lists the whole-numbered points inside a polygon and near a centre. The outline is
 * compared with hand-written lists and with FullScan, a slow reference that visits the whole
 * bounding box and relies on the same winding test. The last test covers input for which such a
 * scan would not end in reasonable time or has no meaning.
 */
#include "maplib/polygon.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "support/test_support.h"
#include "vector_printing.h"

namespace {

const std::vector<Vector2> kSquare = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
// The corners of kSquare in reverse order, which flips the sign of the winding number but not the
// area covered.
const std::vector<Vector2> kClockwiseSquare = {{0, 0}, {0, 2}, {2, 2}, {2, 0}};

// Leaving out the upper edge lets two polygons stacked on a shared horizontal edge claim a point
// on it once, not twice.
TEST(PointInPolygon, WindingIgnoresOrientationAndCountsOnlyTheLowerEdge) {
    struct Case {
        const char* what;
        Vector2 point;
        bool inside;
    };
    const Case cases[] = {
        {"centre", {1, 1}, true},
        {"outside", {3, 1}, false},
        {"on the lower edge", {1, 0}, true},
        {"on the upper edge", {1, 2}, false},
        {"left of the square", {-1, 1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PointInPolygon(c.point, kSquare), c.inside) << c.what;
        EXPECT_EQ(PointInPolygon(c.point, kClockwiseSquare), c.inside) << c.what << ", clockwise";
    }
    EXPECT_FALSE(PointInPolygon({0, 0}, {}));
    // A figure eight winds +1 in one loop and -1 in the other: both count as inside.
    const std::vector<Vector2> eight = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
    // At y = 1 the edges to the right of x = 1.8 add up to -1, those to the right of x = 0.2 to +1
    // - 1 + 1 = +1. The test must therefore be for a nonzero winding, not a positive one.
    EXPECT_TRUE(PointInPolygon({1.8f, 1}, eight));
    EXPECT_TRUE(PointInPolygon({0.2f, 1}, eight));
}

TEST(PolygonCentroid, AreaWeightedForEitherOrientation) {
    EXPECT_EQ(PolygonCentroid(kSquare), Vector2(1, 1));
    EXPECT_EQ(PolygonCentroid(kClockwiseSquare), Vector2(1, 1));
    // An L of three unit squares: area-weighted, not the mean of its corners.
    const std::vector<Vector2> ell = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    // The unit squares have their centres at x = 0.5, 1.5 and 0.5, which average 2.5 / 3 = 5/6,
    // and y is the same by symmetry. The mean of the six corners would be (1, 1).
    const Vector2 c = PolygonCentroid(ell);
    EXPECT_NEAR(c.x, 5.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(c.y, 5.0f / 6.0f, 1e-6f);
    // A single corner encloses no area and gives a result that is not finite, so callers with
    // degenerate polygons have to check for it. An empty list gives the origin instead.
    EXPECT_FALSE(std::isfinite(PolygonCentroid(std::vector<Vector2>{{3, 4}}).x));
    EXPECT_EQ(PolygonCentroid({}), Vector2(0, 0));
}

// The scan over the whole bounding box, as the outline was first defined; the clipped scan must
// find exactly its points.
std::vector<Vector2> FullScan(const std::vector<Vector2>& polygon, Vector2 centre, float radius) {
    // The extents start inverted so that the first vertex replaces all four.
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (const Vector2& v : polygon) {
        minX = std::min(minX, v.x), minY = std::min(minY, v.y);
        maxX = std::max(maxX, v.x), maxY = std::max(maxY, v.y);
    }
    std::vector<Vector2> points;
    // The bound is truncated towards zero and then wrapped to 32 bits: -1.5 becomes -1 and then
    // 4294967295, which is not below maxX, so a polygon reaching to -1 or lower yields no points.
    for (uint32_t x = static_cast<uint32_t>(static_cast<int64_t>(minX)); static_cast<float>(x) < maxX; ++x) {
        for (uint32_t y = static_cast<uint32_t>(static_cast<int64_t>(minY)); static_cast<float>(y) < maxY; ++y) {
            const Vector2 p{static_cast<float>(x), static_cast<float>(y)};
            const float dx = p.x - centre.x, dy = p.y - centre.y;
            if (std::sqrt(dx * dx + dy * dy) < radius && PointInPolygon(p, polygon)) points.push_back(p);
        }
    }
    return points;
}

TEST(BuildPolygonOutline, WholePointsInsideAndNearTheCentreInScanOrder) {
    const std::vector<Vector2> square = {{0.5f, 0.5f}, {3.5f, 0.5f}, {3.5f, 3.5f}, {0.5f, 3.5f}};
    const std::vector<Vector2> expected = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
    EXPECT_EQ(BuildPolygonOutline(square, {2, 2}, 10), expected);
    // The corner (2, 2) is about 1.41 from the centre and counts, while (1, 3) is 2 away and does
    // not.
    EXPECT_EQ(BuildPolygonOutline(square, {1, 1}, 1.5f), (std::vector<Vector2>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}));

    const std::vector<Vector2> reachesBelowZero = {{-1.5f, 1}, {5, 1}, {5, 5}, {1, 5}};
    EXPECT_TRUE(BuildPolygonOutline(reachesBelowZero, {2, 2}, 10).empty());
    EXPECT_TRUE(BuildPolygonOutline({}, {0, 0}, 10).empty());
    // The distance must be strictly below the radius, so a radius of 0 leaves out even the centre
    // itself.
    EXPECT_TRUE(BuildPolygonOutline(square, {2, 2}, 0).empty());
}

TEST(BuildPolygonOutline, ClippingToTheRadiusKeepsTheSamePoints) {
    struct Case {
        std::vector<Vector2> polygon;
        Vector2 centre;
        float radius;
    };
    const Case cases[] = {
        {{{0.2f, 0.7f}, {30.4f, 2.1f}, {25, 28.6f}, {3.3f, 20}}, {12.5f, 9.25f}, 7.3f},
        {{{0.2f, 0.7f}, {30.4f, 2.1f}, {25, 28.6f}, {3.3f, 20}}, {0, 0}, 11},
        {{{0.2f, 0.7f}, {30.4f, 2.1f}, {25, 28.6f}, {3.3f, 20}}, {20, 15}, 3},
        {{{4, 4}, {9, 4}, {9, 9}, {4, 9}}, {6.5f, 6.5f}, 1000},
        // Far from the origin several whole numbers share one float: the bounds must widen for them.
        {{{3.0e7f, 3.0e7f}, {3.0e7f + 40, 3.0e7f}, {3.0e7f + 40, 3.0e7f + 40}, {3.0e7f, 3.0e7f + 40}},
         {3.0e7f + 18, 3.0e7f + 22},
         5},
        {{{1.0e8f - 40, 1.0e8f - 40},
          {1.0e8f + 40, 1.0e8f - 40},
          {1.0e8f + 40, 1.0e8f + 40},
          {1.0e8f - 40, 1.0e8f + 40}},
         {1.0e8f, 1.0e8f},
         2},
    };
    // Near 1e8 floats are 8 apart, so the whole numbers 99999996 to 100000004 all convert to 1e8
    // and each adds the same point. Bounds cut at 1e8 plus or minus 2 would lose some of these
    // repeats.
    for (const Case& c : cases) {
        const std::vector<Vector2> points = BuildPolygonOutline(c.polygon, c.centre, c.radius);
        EXPECT_EQ(points, FullScan(c.polygon, c.centre, c.radius)) << c.centre.x << "," << c.centre.y;
        // Without this, two scans that both found nothing would pass as equal.
        EXPECT_FALSE(points.empty());
    }
}

TEST(BuildPolygonOutline, FarAndNonFiniteVerticesNeitherHangNorScan) {
    // A full scan of this box would visit about 4e9 columns; only the circle's few are visited.
    const std::vector<Vector2> far = {{1, 1}, {4.0e9f, 1}, {1, 30}};
    // Nine points are x and y from 2 to 4: the corners are about 1.41 from (3, 3), the next column
    // is 2 away.
    EXPECT_EQ(BuildPolygonOutline(far, {3, 3}, 1.5f).size(), 9u);
    const std::vector<Vector2> huge = {{1, 1}, {3.0e38f, 1}, {3.0e38f, 30}, {1, 30}};
    EXPECT_EQ(BuildPolygonOutline(huge, {3, 3}, 1.5f).size(), 9u);

    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    struct Case {
        std::vector<Vector2> polygon;
        Vector2 centre;
        float radius;
    };
    // One bad value at a time: an infinite vertex, a NaN vertex, a NaN centre, an infinite radius.
    // NaN needs a check of its own, because std::min and std::max as used in FullScan keep the old
    // extent when the new value is NaN.
    const Case refused[] = {
        {{{1, 1}, {inf, 1}, {1, 30}}, {3, 3}, 2},
        {{{1, 1}, {5, nan}, {1, 30}}, {3, 3}, 2},
        {{{1, 1}, {5, 1}, {1, 30}}, {nan, 3}, 2},
        {{{1, 1}, {5, 1}, {1, 30}}, {3, 3}, inf},
    };
    for (const Case& c : refused) {
        // A fresh capture for each case makes each one log its own message.
        testsupport::LogCapture log;
        EXPECT_TRUE(BuildPolygonOutline(c.polygon, c.centre, c.radius).empty());
        EXPECT_TRUE(log.Contains("[BuildPolygonOutline]"));
    }
}

}  // namespace
