/*
 * Checks a spline that runs through its control points, with segment i going from point i to point
 * i + 1. Both end points are stored twice, so the first and last segments also have a neighbour on
 * each side.
 */
#include "mathlib/spline.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"

namespace splinetest {

TEST(Spline, PassesThroughEveryControlPointWithTheDerivativeAsTangent) {
    const std::vector<Vector2> points = {{0, 0}, {10, 0}, {10, 10}, {-4, 7}};
    const Spline spline(points);
    ASSERT_EQ(spline.NumSegments(), 3u);
    ASSERT_EQ(spline.Points().size(), 6u);
    EXPECT_EQ(spline.Points().front(), points.front()) << "the first point repeated";
    EXPECT_EQ(spline.Points().back(), points.back()) << "the last point repeated";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spline.EvaluatePosition(i, 0.0f), points[i]) << i;
        const Vector2 end = spline.EvaluatePosition(i, 1.0f);
        EXPECT_NEAR(end.x, points[i + 1].x, 1e-5f) << i;
        EXPECT_NEAR(end.y, points[i + 1].y, 1e-5f) << i;
        for (float t : {0.0f, 0.3f, 0.75f}) {
            Vector2 position, tangent;
            spline.Evaluate(i, t, position, tangent);
            const float h = 1.0f / 512.0f;
            // At t = 0 this evaluates t - h below 0, so EvaluatePosition must continue the curve
            // there and not clamp t.
            const Vector2 slope = (spline.EvaluatePosition(i, t + h) - spline.EvaluatePosition(i, t - h)) * (0.5f / h);
            EXPECT_NEAR(tangent.x, slope.x, 2e-2f) << i << " at " << t;
            EXPECT_NEAR(tangent.y, slope.y, 2e-2f) << i << " at " << t;
        }
    }
    // Inner control points: the tangent is half the chord between the neighbours.
    Vector2 position, tangent;
    spline.Evaluate(1, 0.0f, position, tangent);
    // The neighbours are (0, 0) and (10, 10), and half their difference is (5, 5).
    EXPECT_EQ(tangent, Vector2(5, 5));
}

TEST(Spline, FewerThanTwoPointsAreReportedAndGiveNoSegment) {
    testsupport::AssertCounter asserts;
    const Spline none(std::vector<Vector2>{});
    const std::vector<Vector2> one{{3, 4}};
    const Spline single(one);
    // One report from each constructor. The objects stay usable, and the later evaluation adds a
    // third report and returns a default vector.
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(none.NumSegments(), 0u);
    EXPECT_EQ(single.NumSegments(), 0u);
    EXPECT_EQ(single.EvaluatePosition(0, 0.5f), Vector2()) << "no segment to read";
    EXPECT_EQ(asserts.Count(), 3u);
}

}  // namespace splinetest
