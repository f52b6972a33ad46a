#pragma once
// The road strips: a road's cross-section swept along its spline into four vertex strips (the
// corner and end-cap quads, the two edge ribbons joined into one strip, the centre ribbon) with
// texture coordinates and a bounding box. The road manager draws them; world generation builds
// them on its way to painting roads into the tile map.
#include <array>
#include <cstdint>
#include <vector>

#include "mathlib/aabb.h"
#include "mathlib/spline.h"
#include "mathlib/vector.h"

// The vertex of every strip, uploaded to the graphics device as it is.
struct RoadVertex {
    Vector3 mPos;    // on the ground: y is 0
    float u = 0.0f;  // across the road
    float v = 0.0f;  // along the road
};
static_assert(sizeof(RoadVertex) == 20, "the road vertex layout has a stride of 20 bytes");

struct RawStrip {
    std::vector<RoadVertex> mVertices;
    int32_t NumVertices() const { return static_cast<int32_t>(mVertices.size()); }
};

// The widths a road's noise picks between: noise n gives n of the way from minimum to maximum.
struct RoadWidths {
    float minCentre = 0.0f, maxCentre = 0.0f, minEdge = 0.0f, maxEdge = 0.0f;

    float Centre(float noise, float scale) const { return minCentre + (maxCentre - minCentre) * noise * scale; }
    float Edge(float noise, float scale) const { return minEdge + (maxEdge - minEdge) * noise * scale; }
};

// Where a spline is at t of a segment: the position, the unit direction and its right-hand
// side on the ground, across which a road's cross-section lies.
struct SplineFrame {
    Vector2 position, direction, side;

    SplineFrame(const Spline& spline, size_t segment, float t);
};

class SplineVB {
public:
    enum Strip : int { Corners = 0, EndCaps = 1, Edges = 2, Center = 3, kStripCount = 4 };
    using Strips = std::array<RawStrip, kStripCount>;

    // Beyond this many cross-sections (segments x iterations) a road is refused: the iteration
    // count comes from scripts, and no road needs more.
    static constexpr int64_t kMaxSweepSteps = int64_t{1} << 18;

    // Replaces mStrips by the strips of the spline at iterations cross-sections per segment
    // (Corners 24 and EndCaps 12 vertices, Edges 4 S I + 6, Center 2 S I + 2), sets the box's y
    // to -0.1 ... 0.1 and grows it by every edge vertex. With wobble the centre line swings
    // sideways and the centre strip's v restarts at every segment. A spline without segments,
    // iterations below 1 or too many steps give empty strips and leave the box's x and z alone.
    static void Generate(const Spline& spline, int32_t iterations, const RoadWidths& widths, AABB& bounds, float scale,
                         bool wobble, Strips& mStrips);

    // The six vertices of the quad from the cross-section at p (centre width, sides at p +- side)
    // out along dir by the edge width; returns the vertex after them.
    static RoadVertex* EmitEndCap(RoadVertex* out, Vector2 p, Vector2 side, Vector2 dir, float centre, float edge);
    // The six vertices of the quad beside the centre on side's side, edge wide, out along dir by
    // the edge width; returns the vertex after them.
    static RoadVertex* EmitCorner(RoadVertex* out, Vector2 p, Vector2 side, Vector2 dir, float centre, float edge);
};
