// Painting a road's outline into the tile map: cross-sections at most 4 units apart along the
// spline, joined by lines whose every crossed cell is marked.
#include <algorithm>
#include <cmath>

#include "maplib/roadbuilder.h"
#include "maplib/tilegroupmanager.h"
#include "mathlib/noise.h"
#include "mathlib/spline.h"
#include "systemlib/assert.h"

namespace {
// Clips the segment to the box [lo, hi] (Liang-Barsky); false when nothing of it is inside.
bool ClipToBox(Vector2& from, Vector2& to, Vector2 lo, Vector2 hi) {
    const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y;
    double enter = 0.0, leave = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {static_cast<double>(from.x) - lo.x, static_cast<double>(hi.x) - from.x,
                         static_cast<double>(from.y) - lo.y, static_cast<double>(hi.y) - from.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0)
            enter = std::max(enter, r);
        else
            leave = std::min(leave, r);
    }
    if (enter > leave) return false;
    // A segment inside the box keeps its exact ends.
    const Vector2 start = from;
    if (enter > 0.0) from = {static_cast<float>(start.x + enter * dx), static_cast<float>(start.y + enter * dy)};
    if (leave < 1.0) to = {static_cast<float>(start.x + leave * dx), static_cast<float>(start.y + leave * dy)};
    return true;
}

void MarkRoadCell(TileGrid& tiles, TileGrid& flags, int x, int y, Tile roadTile) {
    if (flags.IsInside(x, y)) flags.At(x, y) |= RoadBuilder::kRoadFlag;
    if (tiles.IsInside(x, y) && GetTileGroupManager().IsImpassableTile(tiles.At(x, y))) tiles.At(x, y) = roadTile;
}
}  // namespace

void RoadBuilder::RasteriseLine(TileGrid& tiles, TileGrid& flags, Vector2 from, Vector2 to, Tile roadTile) {
    if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) || !std::isfinite(to.y)) return;
    // A cell of margin keeps the walk of a line inside the grids exactly as it is; beyond it
    // nothing is written, so the walk need not go there.
    const Vector2 hi{static_cast<float>(std::max(tiles.Width(), flags.Width()) + 1),
                     static_cast<float>(std::max(tiles.Height(), flags.Height()) + 1)};
    if (!ClipToBox(from, to, {-1.0f, -1.0f}, hi)) return;
    const float a = from.x, b = from.y, c = to.x, d = to.y;
    int64_t x = static_cast<int64_t>(std::floor(a)), y = static_cast<int64_t>(std::floor(b));
    const float dx = std::fabs(c - a), dy = std::fabs(d - b);
    constexpr float kInfinity = INFINITY;
    int64_t count, stepX, stepY;
    float err;
    if (dx == 0.0f) {
        err = kInfinity;
        count = 1;
        stepX = 0;
    } else if (a < c) {
        count = static_cast<int64_t>(std::floor(c)) - x + 1;
        stepX = 1;
        err = (static_cast<float>(x) + 1.0f - a) * dy;
    } else {
        count = x - static_cast<int64_t>(std::floor(c)) + 1;
        stepX = -1;
        err = (a - static_cast<float>(x)) * dy;
    }
    if (dy == 0.0f) {
        err -= kInfinity;
        stepY = 0;
    } else if (b < d) {
        count += static_cast<int64_t>(std::floor(d)) - y;
        stepY = 1;
        err -= (static_cast<float>(y) + 1.0f - b) * dx;
    } else {
        count += y - static_cast<int64_t>(std::floor(d));
        stepY = -1;
        err -= (b - static_cast<float>(y)) * dx;
    }
    for (; count > 0; --count) {
        MarkRoadCell(tiles, flags, static_cast<int>(x), static_cast<int>(y), roadTile);
        if (err > 0.0f) {  // a NaN error steps along x
            y += stepY;
            err -= dx;
        } else {
            x += stepX;
            err += dy;
        }
    }
}

void RoadBuilder::RasteriseRoad(TileGrid& tiles, TileGrid& flags, Tile roadTile, const RoadWidths& widths) {
    const Spline spline(mControlPoints);
    const float offsetX = 2.0f * static_cast<float>(tiles.Width()) + 2.0f;
    const float offsetY = 2.0f * static_cast<float>(tiles.Height()) + 2.0f;
    auto toTile = [&](Vector2 p) { return Vector2((p.x + offsetX) / 4.0f, (p.y + offsetY) / 4.0f); };
    auto reach = [&](float noise) { return widths.Centre(noise, 1.0f) + widths.Edge(noise, 1.0f); };
    for (size_t k = 0; k < spline.NumSegments(); ++k) {
        const float segment = static_cast<float>(k);
        SplineFrame prev(spline, k, 0.0f);
        float prevReach = reach(SimplexNoise1D(segment, nullptr));
        const float length = (spline.EvaluatePosition(k, 1.0f) - prev.position).Length();
        const float delta = 1.0f / (length * 0.25f);
        // A segment of no length (or of none that can be measured) takes one step.
        float t = delta >= 1.0f || !std::isfinite(delta) ? 1.0f : delta;
        for (;;) {
            const SplineFrame here(spline, k, t);
            const float r = reach(SimplexNoise1D(5.0f * t + segment, nullptr));
            const Vector2 a = toTile(prev.position + prev.side * prevReach);
            const Vector2 b = toTile(prev.position - prev.side * prevReach);
            const Vector2 c = toTile(here.position + here.side * r), d = toTile(here.position - here.side * r);
            RasteriseLine(tiles, flags, a, b, roadTile);
            RasteriseLine(tiles, flags, c, d, roadTile);
            RasteriseLine(tiles, flags, a, c, roadTile);
            RasteriseLine(tiles, flags, b, d, roadTile);
            if (t >= 1.0f) break;
            // Halved until consecutive cross-sections are at most 4 units apart.
            float new_t = std::min(t + delta, 1.0f);
            auto farApart = [&] {
                const Vector2 gap = spline.EvaluatePosition(k, new_t) - here.position;
                return gap.x * gap.x + gap.y * gap.y > 16.0f;
            };
            while (farApart()) {
                new_t = (new_t + t) / 2.0f;
                ORVU_ASSERT(new_t > t);
            }
            ORVU_ASSERT(new_t > t);
            // Where single precision cannot step on, the rest of the segment is left unpainted.
            if (!(new_t > t)) break;
            prev = here;
            prevReach = r;
            t = new_t;
        }
    }
    mControlPoints.clear();
}
