#include "maplib/polygon.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include "systemlib/logger.h"

namespace {

// > 0 when p lies left of the line from a to b, < 0 right of it, 0 on it.
float IsLeft(Vector2 a, Vector2 b, Vector2 p) { return (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y); }

// The whole numbers n >= low, n < high (a float bound) whose distance along one axis from
// centre, computed as the distance test computes it, is below radius: the rest of the box
// cannot pass. False when there are none. Same points as scanning all of low .. high.
bool ClipScan(float low, float high, float centre, float radius, int64_t& first, int64_t& end) {
    // Scan counters are 32-bit and unsigned: beyond that range the box yields nothing.
    constexpr double kCounterEnd = 4294967296.0;
    const double lowBound = std::max<double>(low, centre - double{radius} - 1.0);
    const double highBound = std::min<double>({double{high}, centre + double{radius} + 1.0, kCounterEnd});
    if (!(lowBound < highBound)) return false;
    first = static_cast<int64_t>(std::max(std::floor(lowBound), double{low}));
    end = static_cast<int64_t>(std::ceil(highBound));
    // A coordinate becomes a float before the test: far from 0 several whole numbers share one
    // float, and those just outside the bounds may round inside. Widen by them.
    while (first > static_cast<int64_t>(low) && std::fabs(static_cast<float>(first - 1) - centre) < radius) --first;
    while (end < static_cast<int64_t>(kCounterEnd) && static_cast<float>(end) < high &&
           std::fabs(static_cast<float>(end) - centre) < radius)
        ++end;
    return first < end;
}

bool IsFinite(Vector2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

bool PointInPolygon(Vector2 point, std::span<const Vector2> polygon) {
    int winding = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Vector2 a = polygon[i];
        const Vector2 b = polygon[(i + 1) % polygon.size()];
        if (a.y <= point.y) {
            if (point.y < b.y && IsLeft(a, b, point) > 0.0f) ++winding;
        } else if (b.y <= point.y && IsLeft(a, b, point) < 0.0f) {
            --winding;
        }
    }
    return winding != 0;
}

Vector2 PolygonCentroid(std::span<const Vector2> polygon) {
    if (polygon.empty()) return {};
    float sumX = 0.0f, sumY = 0.0f, area2 = 0.0f;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Vector2 a = polygon[i];
        const Vector2 b = polygon[(i + 1) % polygon.size()];
        const float c = a.x * b.y - b.x * a.y;
        sumX += (a.x + b.x) * c;
        sumY += (a.y + b.y) * c;
        area2 += c;
    }
    const float d = 6.0f * (area2 * 0.5f);
    return {sumX / d, sumY / d};
}

std::vector<Vector2> BuildPolygonOutline(std::span<const Vector2> polygon, Vector2 centre, float radius) {
    return BuildPolygonOutline(polygon, centre, radius, INT_MAX, INT_MAX);
}

std::vector<Vector2> BuildPolygonOutline(std::span<const Vector2> polygon, Vector2 centre, float radius, int gridWidth,
                                         int gridHeight) {
    std::vector<Vector2> points;
    const bool finite = IsFinite(centre) && std::isfinite(radius) &&
                        std::all_of(polygon.begin(), polygon.end(), [](Vector2 v) { return IsFinite(v); });
    if (!finite) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[BuildPolygonOutline] a coordinate is not a finite number");
        return points;
    }
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (const Vector2& v : polygon) {
        minX = std::min(minX, v.x);
        minY = std::min(minY, v.y);
        maxX = std::max(maxX, v.x);
        maxY = std::max(maxY, v.y);
    }
    // A minimum that truncates below zero wraps the unsigned scan counter past every maximum.
    if (polygon.empty() || std::trunc(minX) < 0.0f || std::trunc(minY) < 0.0f || !(radius > 0.0f)) return points;
    // Points at or beyond the grid's size are never scanned.
    maxX = std::min(maxX, static_cast<float>(gridWidth));
    maxY = std::min(maxY, static_cast<float>(gridHeight));
    int64_t firstX, endX, firstY, endY;
    if (!ClipScan(std::trunc(minX), maxX, centre.x, radius, firstX, endX) ||
        !ClipScan(std::trunc(minY), maxY, centre.y, radius, firstY, endY))
        return points;
    // The counters are compared as floats, as the full scan compares them.
    for (int64_t x = firstX; x < endX && static_cast<float>(x) < maxX; ++x) {
        for (int64_t y = firstY; y < endY && static_cast<float>(y) < maxY; ++y) {
            const Vector2 p{static_cast<float>(x), static_cast<float>(y)};
            const float dx = p.x - centre.x, dy = p.y - centre.y;
            if (std::sqrt(dx * dx + dy * dy) < radius && PointInPolygon(p, polygon)) points.push_back(p);
        }
    }
    return points;
}
