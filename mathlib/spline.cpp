/*
 * Evaluates a Catmull-Rom curve through 2D control points. The constructor repeats the first and
 * last point, so every segment has the four neighbours the cubic needs, and both evaluators check
 * the segment through HasSegment before reading them.
 */
#include "mathlib/spline.h"

#include "systemlib/assert.h"

Spline::Spline(std::span<const Vector2> controlPoints) {
    const size_t num_control_points = controlPoints.size();
    ORVU_ASSERT(num_control_points >= 2);
    if (controlPoints.empty()) return;
    mPoints.reserve(num_control_points + 2);
    // A, B, C is stored as A, A, B, C, C, so segment 0 reads A, A, B, C and runs from A to B.
    mPoints.push_back(controlPoints.front());
    mPoints.insert(mPoints.end(), controlPoints.begin(), controlPoints.end());
    mPoints.push_back(controlPoints.back());
}

bool Spline::HasSegment(size_t segment) const {
    const bool inside = segment < NumSegments();
    ORVU_ASSERT(inside);
    return inside;
}

Vector2 Spline::EvaluatePosition(size_t segment, float t) const {
    if (!HasSegment(segment)) return {};
    const Vector2 p0 = mPoints[segment], p1 = mPoints[segment + 1], p2 = mPoints[segment + 2],
                  p3 = mPoints[segment + 3];
    const float t2 = t * t, t3 = t2 * t;
    // t = 0 gives p1 and t = 1 gives p2. t is not clamped, so values outside that range
    // extrapolate.
    return (p1 * 2.0f + (p2 - p0) * t + (p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3) * t2 +
            (p1 * 3.0f - p0 - p2 * 3.0f + p3) * t3) *
           0.5f;
}

void Spline::Evaluate(size_t segment, float t, Vector2& position, Vector2& tangent) const {
    position = EvaluatePosition(segment, t);
    if (!HasSegment(segment)) {
        tangent = {};
        return;
    }
    const Vector2 p0 = mPoints[segment], p1 = mPoints[segment + 1], p2 = mPoints[segment + 2],
                  p3 = mPoints[segment + 3];
    // The derivative with respect to t, not normalised: at t = 0 it is half of p2 - p0.
    tangent = (p2 - p0) * 0.5f + (p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3) * t +
              (p1 * 3.0f - p0 - p2 * 3.0f + p3) * 1.5f * (t * t);
}
