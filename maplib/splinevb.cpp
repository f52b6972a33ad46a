/*
 * Sweeps a road's cross-section along its spline and writes ground vertices into four strips.
 * Generate empties the strips, checks the step count, sizes each strip once and fills them through
 * raw write positions: the start pairs, the caps and corners of both ends, then a set of pairs per
 * cross-section. The sizes and the number of emitted vertices have to change together; the asserts
 * compare them afterwards. Both edge ribbons share one buffer and are joined last.
 */
#include "maplib/splinevb.h"

#include <cmath>

#include "mathlib/noise.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {
// The channel of the map's limit warnings.
constexpr uint32_t kRoadLimitChannel = 512;
constexpr float kTwoPi = 6.2831855f;

float RoadNoise(float x) { return SimplexNoise1D(x, nullptr); }
RoadVertex GroundVertex(Vector2 p, float u, float v) { return {{p.x, 0.0f, p.y}, u, v}; }

// Two triangles a b c and a c d.
RoadVertex* EmitQuad(RoadVertex* out, const RoadVertex& a, const RoadVertex& b, const RoadVertex& c,
                     const RoadVertex& d) {
    // Both triangles share the diagonal a c, so the corners have to come in order around the quad.
    for (const RoadVertex* v : {&a, &b, &c, &a, &c, &d}) *out++ = *v;
    return out;
}
}  // namespace

// The direction is normalised first so that side, the same vector turned a quarter, has length 1
// too and widths can be multiplied onto it: direction (0, 1) gives side (1, 0).
SplineFrame::SplineFrame(const Spline& spline, size_t segment, float t) {
    spline.Evaluate(segment, t, position, direction);
    direction = direction.Normalised();
    side = {direction.y, -direction.x};
}

// v is 0 at the road's end and 1 at the outer rim. With centre 4 and edge 1 the quad is 4 wide and
// 1 deep.
RoadVertex* SplineVB::EmitEndCap(RoadVertex* out, Vector2 p, Vector2 side, Vector2 dir, float centre, float edge) {
    const float h = centre / 2.0f;
    const Vector2 d = dir * edge;
    return EmitQuad(out, GroundVertex(p + side * h, 0, 0), GroundVertex(p - side * h, 1, 0),
                    GroundVertex(p - side * h + d, 1, 1), GroundVertex(p + side * h + d, 0, 1));
}

// u falls from 1 at the centre's border to 0 outside, as in the edge ribbons. A negated side gives
// the corner across the road.
RoadVertex* SplineVB::EmitCorner(RoadVertex* out, Vector2 p, Vector2 side, Vector2 dir, float centre, float edge) {
    const Vector2 inner = p + side * (centre / 2.0f), outer = p + side * (centre / 2.0f + edge);
    const Vector2 d = dir * edge;
    return EmitQuad(out, GroundVertex(inner, 1, 0), GroundVertex(outer, 0, 0), GroundVertex(outer + d, 0, 1),
                    GroundVertex(inner + d, 1, 1));
}

void SplineVB::Generate(const Spline& spline, int32_t iterations, const RoadWidths& widths, AABB& bounds, float scale,
                        bool wobble, Strips& result) {
    bounds.min.y = -0.1f;
    bounds.max.y = 0.1f;
    for (RawStrip& strip : result) strip.mVertices = {};
    // 64-bit counts keep the product from wrapping before it meets the limit: 3 segments of
    // 1,000,000,000 iterations give 3,000,000,000, more than an int32_t holds.
    const int64_t num_segments = static_cast<int64_t>(spline.NumSegments());
    const int64_t iterations_per_segment = iterations;
    ORVU_ASSERT(num_segments > 0 && iterations_per_segment > 0);
    if (num_segments <= 0 || iterations_per_segment <= 0) return;
    const int64_t steps = num_segments * iterations_per_segment;
    if (steps > kMaxSweepSteps) {
        LOG(LOG_LEVEL_WARNING, kRoadLimitChannel,
            "[SplineVB] %lld segments of %d iterations exceed %lld cross-sections: the road gets no strips",
            static_cast<long long>(num_segments), iterations, static_cast<long long>(kMaxSweepSteps));
        return;
    }
    // One ribbon: the start pair and a pair per cross-section.
    const size_t ribbon = static_cast<size_t>(2 * steps + 2);
    // Four corner quads and two caps, six vertices each. The edges need two ribbons and two
    // joining vertices: 2 segments of 3 iterations make 6 steps, a ribbon of 14 and 30 edge
    // vertices.
    result[Corners].mVertices.resize(24);
    result[EndCaps].mVertices.resize(12);
    result[Center].mVertices.resize(ribbon);
    result[Edges].mVertices.resize(2 * ribbon + 2);
    // These positions point into the vectors, so no strip may be resized from here on.
    RoadVertex* center_vertex = result[Center].mVertices.data();
    RoadVertex* left = result[Edges].mVertices.data();
    RoadVertex* right = left + ribbon + 2;
    RoadVertex* endcap_vertex = result[EndCaps].mVertices.data();
    RoadVertex* corner_vertex = result[Corners].mVertices.data();
    auto addEdgePairs = [&](Vector2 p, Vector2 side, float half, float outer, float v) {
        *left++ = GroundVertex(p + side * half, 1, v);
        *left++ = GroundVertex(p + side * outer, 0, v);
        *right++ = GroundVertex(p - side * half, 1, v);
        *right++ = GroundVertex(p - side * outer, 0, v);
        for (const RoadVertex* vertex : {left - 2, left - 1, right - 2, right - 1}) bounds.Merge(vertex->mPos);
    };

    // Caps and corners keep the start's widths at both ends.
    const SplineFrame start(spline, 0, 0.0f);
    // The sweep samples its widths at 5 t + segment, which is 0 here, so the start pair fits the
    // same curve.
    const float z = RoadNoise(0.0f);
    const float c0 = widths.Centre(z, scale), e0 = widths.Edge(z, scale), h = c0 / 2.0f;
    *center_vertex++ = GroundVertex(start.position + start.side * h, 0, 0);
    *center_vertex++ = GroundVertex(start.position - start.side * h, 1, 0);
    addEdgePairs(start.position, start.side, h, h + e0, 0.0f);
    const Vector2 back = start.direction * -1.0f;
    endcap_vertex = EmitEndCap(endcap_vertex, start.position, start.side, back, c0, e0);
    corner_vertex = EmitCorner(corner_vertex, start.position, start.side, back, c0, e0);
    corner_vertex = EmitCorner(corner_vertex, start.position, start.side * -1.0f, back, c0, e0);

    const SplineFrame end(spline, static_cast<size_t>(num_segments - 1), 1.0f);
    endcap_vertex = EmitEndCap(endcap_vertex, end.position, end.side, end.direction, c0, e0);
    corner_vertex = EmitCorner(corner_vertex, end.position, end.side, end.direction, c0, e0);
    corner_vertex = EmitCorner(corner_vertex, end.position, end.side * -1.0f, end.direction, c0, e0);
    ORVU_ASSERT_TEXT(endcap_vertex - result[EndCaps].mVertices.data() == result[EndCaps].NumVertices(),
                     "endcap_vertex - result.mStrips[ Strip::EndCaps ].mVertices == "
                     "result.mStrips[ Strip::EndCaps ].mNumVertices");
    ORVU_ASSERT_TEXT(corner_vertex - result[Corners].mVertices.data() == result[Corners].NumVertices(),
                     "corner_vertex - result.mStrips[ Strip::Corners ].mVertices == "
                     "result.mStrips[ Strip::Corners ].mNumVertices");

    // v runs along the road in units of 16 of path length.
    float arc = 0.0f;
    Vector2 prev = start.position;
    const float step = 1.0f / static_cast<float>(iterations);
    for (int64_t k = 0; k < num_segments; ++k) {
        const float segment = static_cast<float>(k);
        // Starts one step in, as t = 0 is the previous segment's last cross-section or the start
        // pair; a segment thus adds exactly iterations pairs.
        float t = step;
        for (int32_t i = 0; i < iterations; ++i) {
            // Adding up rounded steps can pass the end: ten steps of 0.1f sum to slightly above 1.
            const float at = t >= 1.0f ? 1.0f : t;
            SplineFrame here(spline, static_cast<size_t>(k), at);
            // The sine brings the noise argument back to about the segment number at t = 1; at t =
            // 0.25 of segment 2 it is 3. The shift comes before the arc is measured, so the arc
            // follows the swung line.
            if (wobble) here.position = here.position + here.side * 5.0f * RoadNoise(std::sin(kTwoPi * at) + segment);
            arc += (here.position - prev).Length() * 0.0625f;
            prev = here.position;
            const float w = RoadNoise(5.0f * at + segment);
            const float half = widths.Centre(w, scale) / 2.0f;
            const float outer = half + widths.Edge(w, scale);
            const float vc = wobble ? at : arc;
            *center_vertex++ = GroundVertex(here.position + here.side * half, 0, vc);
            *center_vertex++ = GroundVertex(here.position - here.side * half, 1, vc);
            addEdgePairs(here.position, here.side, half, outer, arc);
            t = at + step;
        }
    }

    // The two edge ribbons become one strip through two degenerate vertices.
    RoadVertex* edges = result[Edges].mVertices.data();
    // Repeating the left ribbon's last vertex and the right one's first leaves triangles of no
    // area between them. Two extra vertices, an even number, also keep the right ribbon's winding.
    edges[ribbon] = edges[ribbon - 1];
    edges[ribbon + 1] = edges[ribbon + 2];
    ORVU_ASSERT_TEXT(result[Edges].NumVertices() > 0, "result.mStrips[ Strip::Edges ].mNumVertices > 0");
    ORVU_ASSERT_TEXT(result[Center].NumVertices() > 0, "result.mStrips[ Strip::Center ].mNumVertices > 0");
    ORVU_ASSERT_TEXT(center_vertex - result[Center].mVertices.data() == result[Center].NumVertices(),
                     "center_vertex - result.mStrips[ Strip::Center ].mVertices == "
                     "result.mStrips[ Strip::Center ].mNumVertices");
}
