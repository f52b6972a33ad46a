#pragma once
// The circle that world generation and the layout physics put around a group of points in the
// ground plane: the bounding sphere of Bullet's flat convex hull of the points (the middle and
// half the diagonal of the hull's box, collision margin included), read in the plane.
#include <span>

struct BoundingCircle {
    float x = 0.0f;
    float y = 0.0f;
    float radius = 0.0f;
};

// coordinates holds x1, y1, x2, y2, ...; an unpaired last value is ignored. No points give the
// zero circle.
BoundingCircle ComputeMinimumRadius(std::span<const float> coordinates);
