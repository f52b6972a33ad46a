#pragma once
// Stand-in for the shared polygon functions until they land in maplib; removed then.
#include <vector>

#include "mathlib/vector.h"

namespace boostmap_interim {
// The area-weighted centroid in single precision; non-finite for a polygon without area.
inline Vector2 PolygonCentroid(const std::vector<Vector2>& polygon) {
    float sumX = 0.0f, sumY = 0.0f, area2 = 0.0f;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const Vector2& a = polygon[i];
        const Vector2& b = polygon[(i + 1) % n];
        const float c = a.x * b.y - b.x * a.y;
        sumX += (a.x + b.x) * c;
        sumY += (a.y + b.y) * c;
        area2 += c;
    }
    const float d = 6.0f * (area2 * 0.5f);
    return {sumX / d, sumY / d};
}
}  // namespace boostmap_interim
