#pragma once
// A uniform Catmull-Rom spline on the ground plane through a road's control points: the curve the
// road strips are swept along and the road outline is rasterised from. Single precision
// throughout, so the strips and the tiles painted from one list of points agree.
#include <cstddef>
#include <span>
#include <vector>

#include "mathlib/vector.h"

class Spline {
public:
    // The point list is the first control point, every control point, then the last again, so n
    // points give n - 1 segments. Fewer than two points are reported and give no segment.
    explicit Spline(std::span<const Vector2> controlPoints);

    size_t NumSegments() const { return mPoints.size() < 4 ? 0 : mPoints.size() - 3; }
    std::span<const Vector2> Points() const { return mPoints; }

    // Segment i runs from control point i (t = 0) to control point i + 1 (t = 1). A segment
    // outside the spline is reported and answers the origin.
    Vector2 EvaluatePosition(size_t segment, float t) const;
    // The position and its derivative along t (not normalised).
    void Evaluate(size_t segment, float t, Vector2& position, Vector2& tangent) const;

private:
    bool HasSegment(size_t segment) const;

    std::vector<Vector2> mPoints;
};
