#include "maplib/boostmap/parabola.h"

#include <cmath>

namespace {
// Beyond these a chord is taken as it is: the arc stays close in every real case long before.
constexpr size_t kMaxSteps = 1 << 12;
constexpr size_t kMaxDepth = 64;

// The frame of the directrix: its start is the origin, its direction the x axis.
struct Frame {
    double ox, oy, ux, uy;

    VoronoiPoint ToLocal(const VoronoiPoint& p) const {
        const double dx = p.x - ox, dy = p.y - oy;
        return {dx * ux + dy * uy, dy * ux - dx * uy};
    }
    VoronoiPoint ToWorld(double x, double y) const { return {ox + x * ux - y * uy, oy + x * uy + y * ux}; }
};

// In the frame, the parabola is y = ((x - fx)^2 + fy^2) / (2 fy).
struct Parabola {
    double fx, fy;
    double Y(double x) const { return ((x - fx) * (x - fx) + fy * fy) / (2.0 * fy); }
    // Where the tangent has the given slope.
    double XOfSlope(double slope) const { return fx + slope * fy; }
};
}  // namespace

void SampleParabolicArc(const VoronoiPoint& focus, const VoronoiPoint& directrixStart, const VoronoiPoint& directrixEnd,
                        double maxDist, std::vector<VoronoiPoint>& arc) {
    if (arc.size() < 2) return;
    const VoronoiPoint start = arc[0];
    const VoronoiPoint end = arc[1];
    arc.resize(1);

    const double length = std::hypot(directrixEnd.x - directrixStart.x, directrixEnd.y - directrixStart.y);
    const Frame frame{directrixStart.x, directrixStart.y, (directrixEnd.x - directrixStart.x) / length,
                      (directrixEnd.y - directrixStart.y) / length};
    const VoronoiPoint localFocus = frame.ToLocal(focus);
    const Parabola parabola{localFocus.x, localFocus.y};

    // Pending chord ends, nearest on top; the chord runs from the last accepted point to the top.
    std::vector<double> pending{frame.ToLocal(end).x};
    double curX = frame.ToLocal(start).x;
    double curY = parabola.Y(curX);
    bool endReached = false;
    for (size_t steps = 0; !pending.empty(); ++steps) {
        const double newX = pending.back();
        const double newY = parabola.Y(newX);
        const double chordX = newX - curX, chordY = newY - curY;
        const double midX = parabola.XOfSlope(chordY / chordX);
        const double midY = parabola.Y(midX);
        if (!std::isfinite(midX) || !std::isfinite(midY)) {
            pending.pop_back();
            continue;
        }
        const double distance = std::fabs(chordX * (midY - curY) - chordY * (midX - curX)) / std::hypot(chordX, chordY);
        const bool bounded = steps >= kMaxSteps || pending.size() >= kMaxDepth;
        if (distance > maxDist && !bounded) {
            pending.push_back(midX);
            continue;
        }
        pending.pop_back();
        endReached = pending.empty();
        arc.push_back(frame.ToWorld(newX, newY));
        curX = newX;
        curY = newY;
    }
    // The end is the edge's own vertex, not its image through the frame.
    if (endReached)
        arc.back() = end;
    else
        arc.push_back(end);
}
