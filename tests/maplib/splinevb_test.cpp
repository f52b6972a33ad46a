/*
 * Sweeps short roads through SplineVB::Generate and checks the four vertex strips it fills:
 * centre, edges, end caps and corners. The local Generate wraps that call: it builds a spline from
 * the points, passes the widths on and returns the strips, with the bounding box as an optional
 * second result. ExpectStrip compares a strip with a table worked out by hand for a straight road.
 * The other tests check sizes, v coordinates, widths and refused input by rule instead of by
 * table.
 */
#include "maplib/splinevb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test_support.h"

namespace splinevbtest {
// The order is least and greatest centre width, then least and greatest edge width. With each pair
// equal the noise has no range to move in, so the tables below can hold exact numbers.
constexpr RoadWidths kFixedWidths{4, 4, 2, 2};  // centre 4 and edges 2 whatever the noise

struct Expected {
    float x, z, u, v;
};

void ExpectStrip(const RawStrip& strip, const std::vector<Expected>& expected, const char* name) {
    // The count comes first because the loop indexes the strip by the table's size. A failure here
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(strip.NumVertices(), static_cast<int32_t>(expected.size())) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
        const RoadVertex& v = strip.mVertices[i];
        // Exact comparison works because the golden road's numbers, such as 10 / 16 = 0.625, have
        // exact float forms.
        EXPECT_EQ(v.mPos, Vector3(expected[i].x, 0, expected[i].z)) << name << " " << i;
        EXPECT_EQ(v.u, expected[i].u) << name << " " << i;
        EXPECT_EQ(v.v, expected[i].v) << name << " " << i;
    }
}

SplineVB::Strips Generate(const std::vector<Vector2>& points, int32_t iterations, const RoadWidths& widths, bool wobble,
                          AABB* box = nullptr) {
    AABB own;
    SplineVB::Strips strips;
    // A caller without a box still has to hand one over, so own takes the result and is dropped.
    SplineVB::Generate(Spline(points), iterations, widths, box ? *box : own, 1.0f, wobble, strips);
    return strips;
}

TEST(SplineVB, TwoPointsAtOneIterationGiveTheGoldenRibbons) {
    AABB box;
    const SplineVB::Strips strips = Generate({{0, 0}, {10, 0}}, 1, kFixedWidths, false, &box);
    // The side is (0, -1): u = 0 on the -z side of the centre. v is path length / 16.
    ExpectStrip(strips[SplineVB::Center], {{0, -2, 0, 0}, {0, 2, 1, 0}, {10, -2, 0, 0.625f}, {10, 2, 1, 0.625f}},
                "Center");
    // Two ribbons of four vertices share one strip. The two repeated vertices between them make
    // triangles without area, so nothing is drawn across the centre: 4 + 2 + 4 = 10.
    ExpectStrip(strips[SplineVB::Edges],
                {{0, -2, 1, 0},
                 {0, -4, 0, 0},
                 {10, -2, 1, 0.625f},
                 {10, -4, 0, 0.625f},
                 {10, -4, 0, 0.625f},  // the degenerate join: the last left vertex ...
                 {0, 2, 1, 0},         // ... and the first right one
                 {0, 2, 1, 0},
                 {0, 4, 0, 0},
                 {10, 2, 1, 0.625f},
                 {10, 4, 0, 0.625f}},
                "Edges");
    // Caps reach back from the start and on from the end by the edge width.
    ExpectStrip(strips[SplineVB::EndCaps],
                {{0, -2, 0, 0},
                 {0, 2, 1, 0},
                 {-2, 2, 1, 1},
                 {0, -2, 0, 0},
                 {-2, 2, 1, 1},
                 {-2, -2, 0, 1},
                 {10, -2, 0, 0},
                 {10, 2, 1, 0},
                 {12, 2, 1, 1},
                 {10, -2, 0, 0},
                 {12, 2, 1, 1},
                 {12, -2, 0, 1}},
                "EndCaps");
    // Four corners of two triangles each make 24 vertices. Only the first corner, at the start on
    // the -z side, is compared vertex by vertex.
    ASSERT_EQ(strips[SplineVB::Corners].NumVertices(), 24);
    ExpectStrip({std::vector<RoadVertex>(strips[SplineVB::Corners].mVertices.begin(),
                                         strips[SplineVB::Corners].mVertices.begin() + 6)},
                {{0, -2, 1, 0}, {0, -4, 0, 0}, {-2, -4, 0, 1}, {0, -2, 1, 0}, {-2, -4, 0, 1}, {-2, -2, 1, 1}},
                "Corners");
    // x stops at 0 and 10 although the caps reach -2 and 12, so the caps do not widen the box. z
    // is half the centre plus one edge: 2 + 2 = 4.
    EXPECT_EQ(box, AABB({0, -0.1f, -4}, {10, 0.1f, 4})) << "the edge vertices and y of +-0.1";
}

TEST(SplineVB, StripSizesFollowSegmentsAndIterations) {
    struct Case {
        std::vector<Vector2> points;
        int32_t iterations;
    } cases[] = {
        {{{0, 0}, {5, 5}}, 3}, {{{0, 0}, {10, 0}, {10, 10}}, 4}, {{{0, 0}, {8, 1}, {9, 9}, {2, 14}, {-5, 3}}, 7}};
    for (const Case& c : cases) {
        const int32_t s = static_cast<int32_t>(c.points.size()) - 1, i = c.iterations;
        const SplineVB::Strips strips = Generate(c.points, i, {2, 6, 1, 3}, false);
        EXPECT_EQ(strips[SplineVB::Corners].NumVertices(), 24);
        EXPECT_EQ(strips[SplineVB::EndCaps].NumVertices(), 12);
        // s * i steps give s * i + 1 cross-sections of two vertices. Three points at 4 iterations
        // have s = 2, so 2 * 8 + 2 = 18.
        EXPECT_EQ(strips[SplineVB::Center].NumVertices(), 2 * s * i + 2) << s << "x" << i;
        // Two ribbons of that length and the two joining vertices: 2 * 18 + 2 = 38 for the same
        // road.
        EXPECT_EQ(strips[SplineVB::Edges].NumVertices(), 4 * s * i + 6) << s << "x" << i;
        for (const RawStrip& strip : strips)
            for (const RoadVertex& v : strip.mVertices) EXPECT_TRUE(std::isfinite(v.mPos.x) && std::isfinite(v.mPos.z));
    }
}

TEST(SplineVB, WobbleRestartsTheCentreStripsVAtEverySegment) {
    const std::vector<Vector2> points = {{0, 0}, {40, 0}, {40, 40}};
    const int32_t iterations = 4;
    const SplineVB::Strips plain = Generate(points, iterations, {2, 6, 1, 3}, false);
    const SplineVB::Strips wobbly = Generate(points, iterations, {2, 6, 1, 3}, true);
    float lastArc = 0.0f, lastWobblyArc = 0.0f;
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < iterations; ++i) {
            // Index of the first vertex of a cross-section. The leading 2 skips the start's pair,
            // so segment 1, step 0 gives 2 + 2 * 4 = 10.
            const size_t pair = 2 + 2 * static_cast<size_t>(k * iterations + i);
            // Under the wobble v runs 0.25, 0.5, 0.75, 1 in the first segment and the same again
            // in the second.
            EXPECT_FLOAT_EQ(wobbly[SplineVB::Center].mVertices[pair].v, static_cast<float>(i + 1) / iterations);
            const float arc = plain[SplineVB::Center].mVertices[pair].v;
            EXPECT_GT(arc, lastArc) << "path length keeps growing across segments";
            // The same index works in both strips: the left edge ribbon comes first and has 18
            // vertices, and pair goes no higher than 16.
            EXPECT_EQ(plain[SplineVB::Edges].mVertices[pair].v, arc);
            lastArc = arc;
            // The edges' v stays the path length under the wobble.
            EXPECT_GT(wobbly[SplineVB::Edges].mVertices[pair].v, lastWobblyArc);
            lastWobblyArc = wobbly[SplineVB::Edges].mVertices[pair].v;
        }
    }
    // The points are 40 + 40 apart and v is length / 16, so about 5. The tolerance leaves room for
    // the curve to differ from the straight legs.
    EXPECT_NEAR(lastArc, 80.0f / 16.0f, 0.5f);
    EXPECT_NE(wobbly[SplineVB::Center].mVertices[4].mPos, plain[SplineVB::Center].mVertices[4].mPos);
}

TEST(SplineVB, CapsAndCornersKeepTheStartWidths) {
    const RoadWidths widths{2, 10, 1, 5};
    const SplineVB::Strips strips = Generate({{0, 0}, {30, 0}, {60, 0}}, 7, widths, false);
    // The start's noise is 0: the minimum widths.
    const std::vector<RoadVertex>& caps = strips[SplineVB::EndCaps].mVertices;
    const std::vector<RoadVertex>& corners = strips[SplineVB::Corners].mVertices;
    // Each cap is six vertices. Its first two lie across the centre width, and its second and
    // third lie along the road, one edge width apart.
    for (size_t cap : {0u, 6u}) {
        EXPECT_FLOAT_EQ((caps[cap].mPos - caps[cap + 1].mPos).Length(), 2.0f) << cap;
        EXPECT_FLOAT_EQ((caps[cap + 2].mPos - caps[cap + 1].mPos).Length(), 1.0f) << cap;
    }
    for (size_t corner = 0; corner < 24; corner += 6)
        EXPECT_FLOAT_EQ((corners[corner].mPos - corners[corner + 1].mPos).Length(), 1.0f) << corner;
    // In between, the noise widens the road.
    float widest = 0.0f;
    const std::vector<RoadVertex>& centre = strips[SplineVB::Center].mVertices;
    // Vertices 2n and 2n + 1 are the two sides of one cross-section, so their distance is the
    // centre width there.
    for (size_t i = 0; i + 1 < centre.size(); i += 2)
        widest = std::max(widest, (centre[i].mPos - centre[i + 1].mPos).Length());
    EXPECT_GT(widest, 2.5f);
}

TEST(SplineVB, RoadsThatCannotBeSweptGetNoStrips) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    AABB box;
    const SplineVB::Strips none = Generate({{0, 0}, {10, 0}}, 0, kFixedWidths, false, &box);
    EXPECT_EQ(asserts.Count(), 1u) << "num_segments > 0 && iterations_per_segment > 0";
    const SplineVB::Strips negative = Generate({{0, 0}, {10, 0}}, -5, kFixedWidths, false, &box);
    const SplineVB::Strips single = Generate({{3, 3}}, 4, kFixedWidths, false, &box);
    // One assert each for zero and negative iterations, then two for the single point: 1 + 1 + 2 =
    // 4.
    EXPECT_EQ(asserts.Count(), 4u) << "the spline reports the single point too";
    // The allocation would hold more than 2^31 vertices: refused before it is made.
    const SplineVB::Strips huge = Generate({{0, 0}, {10, 0}, {20, 0}}, 0x7FFFFFFF, kFixedWidths, false, &box);
    // Two segments would need 2 * 2 * (2^31 - 1) + 2 centre vertices, about 8.6 billion. This case
    // is reported through the log.
    EXPECT_TRUE(log.Contains("cross-sections: the road gets no strips"));
    for (const SplineVB::Strips* strips : {&none, &negative, &single, &huge})
        for (const RawStrip& strip : *strips) EXPECT_EQ(strip.NumVertices(), 0);
    // FLT_MAX is what the box held before the calls, so no vertex was added to it. Its y range is
    // set even when the road is refused.
    EXPECT_EQ(box.min.x, FLT_MAX) << "x and z untouched";
    EXPECT_EQ(box.min.y, -0.1f);
}

}  // namespace splinevbtest
