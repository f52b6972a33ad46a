#pragma once
// Point-in-polygon on the ground plane by winding number, shared by world generation and the
// scripts (RurIze:WorldPointInPoly).
#include <cstddef>

// True when the closed polygon (x, z pairs in order; the last point joins the first) winds
// around the point: upward crossings of the point's z line with the point on their left count
// +1, downward ones with the point on their right -1. Fewer than three points never do.
bool WindingNumberTest(float x, float z, const float* polygon, size_t pointCount);
