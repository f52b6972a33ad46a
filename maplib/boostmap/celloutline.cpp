// The world border and the geometry of Voronoi cells: outlines of sites' cells, clipped
// infinite edges and sampled parabolic edges.
#include <cmath>

#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/parabola.h"
#include "maplib/boostmap/voronoidiagram.h"
#include "systemlib/logger.h"

namespace {
// Adds the whole piece or none of it, which is why the check has its own loop. Values are tested
// after narrowing, because a finite double such as 1e300 becomes infinite as a float.
bool AppendPiece(const std::vector<VoronoiPoint>& piece, std::vector<Vector2>& out) {
    if (piece.size() < 2) return false;
    for (const VoronoiPoint& p : piece)
        if (!std::isfinite(static_cast<float>(p.x)) || !std::isfinite(static_cast<float>(p.y))) return false;
    for (const VoronoiPoint& p : piece) out.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    return true;
}
}  // namespace

void BoostMap::SetWorldSize(uint32_t width, uint32_t height) {
    mWidth = width;
    mHeight = height;
    const double w = width, h = height;
    // The four segments run round the rectangle, each starting where the one before ended, so
    // every corner is the end of one and the start of the next.
    mBorderSegments = {{0, 0, w, 0}, {w, 0, w, h}, {w, h, 0, h}, {0, h, 0, 0}};
    SetBounds();
}

// Gives the point a cell grew from: a site, or one end of a border segment, which has a cell of
// its own beside the segment's. It reads mDiagram unchecked, so callers must make sure there is
// one.
bool BoostMap::GetCellPoint(const VoronoiCell& cell, VoronoiPoint& out) const {
    const size_t site = mDiagram->SiteOfCell(cell);
    if (site != VoronoiDiagram::kNone) {
        out = mDiagram->points[site];
        return true;
    }
    const size_t segment = mDiagram->SegmentOfCell(cell);
    if (segment == VoronoiDiagram::kNone || !cell.contains_point()) return false;
    const BorderSegment& s = mDiagram->border[segment];
    if (cell.source_category() == boost::polygon::SOURCE_CATEGORY_SEGMENT_START_POINT)
        out = {s.x0, s.y0};
    else
        out = {s.x1, s.y1};
    return true;
}

bool BoostMap::GetCellSegment(const VoronoiCell& cell, BorderSegment& out) const {
    const size_t segment = mDiagram->SegmentOfCell(cell);
    // Cells of a segment's end points are refused here and answered by GetCellPoint instead, so a
    // border cell gets an answer from just one of the two.
    if (segment == VoronoiDiagram::kNone || !cell.contains_segment()) return false;
    out = mDiagram->border[segment];
    return true;
}

std::vector<Vector2> BoostMap::GetCellPolygon(const std::string& name) const {
    std::vector<const VoronoiCell*> cells;
    if (!mDiagram) return {};
    for (const VoronoiCell& cell : mDiagram->diagram.cells()) {
        const size_t site = mDiagram->SiteOfCell(cell);
        // The diagram's site index is checked against the current site list before it is used
        // there.
        if (site != VoronoiDiagram::kNone && site < mPoints.size() && mPoints[site].name == name)
            cells.push_back(&cell);
    }
    return OutlineOfCells(cells, name);
}

// Every edge contributes both of its ends, so corners appear twice: a triangle with straight edges
// gives 6 points, not 3.
std::vector<Vector2> BoostMap::OutlineOfCells(std::span<const VoronoiCell* const> cells,
                                              const std::string& name) const {
    std::vector<Vector2> result;
    std::vector<VoronoiPoint> piece;
    for (const VoronoiCell* cell : cells) {
        const VoronoiEdge* first = cell->incident_edge();
        if (!first) return result;
        const VoronoiEdge* edge = first;
        do {
            // A refused edge is logged and skipped while the walk goes on, so the outline may lack
            // that side.
            if (!EdgePolyline(*edge, piece) || !AppendPiece(piece, result))
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "Infinite edge! %s", name.c_str());
            edge = edge->next();
        } while (edge != first);
    }
    return result;
}

bool BoostMap::EdgePolyline(const VoronoiEdge& edge, std::vector<VoronoiPoint>& out) const {
    out.clear();
    const VoronoiVertex* v0 = edge.vertex0();
    const VoronoiVertex* v1 = edge.vertex1();
    if (!v0 || !v1) {
        ClipInfiniteEdge(edge, out);
        // True even if clipping found no line. The callers cope with an empty list: AppendPiece
        // refuses it and DrawEdge has no pair of points to draw.
        return true;
    }
    if (!IsNearVertex(*v0) || !IsNearVertex(*v1)) return false;
    // SampleCurvedEdge expects the two ends to be in the list already, so they are set first.
    out = {{v0->x(), v0->y()}, {v1->x(), v1->y()}};
    if (!edge.is_linear()) SampleCurvedEdge(edge, out);
    return true;
}

void BoostMap::ClipInfiniteEdge(const VoronoiEdge& edge, std::vector<VoronoiPoint>& out) const {
    if (!mDiagram) return;
    const VoronoiCell& cell1 = *edge.cell();
    const VoronoiCell& cell2 = *edge.twin()->cell();
    VoronoiPoint origin, direction;
    VoronoiPoint p1, p2;
    if (GetCellPoint(cell1, p1) && GetCellPoint(cell2, p2)) {
        // Between two points the edge lies on their bisector. For (0, 0) and (4, 0) it passes
        // through (2, 0) with direction (0, 4); at a world width of 100, k is 25 and the missing
        // ends become (2, -100) and (2, 100).
        origin = {(p1.x + p2.x) / 2.0, (p1.y + p2.y) / 2.0};
        direction = {p1.y - p2.y, p2.x - p1.x};
    } else {
        const bool firstIsPoint = cell1.contains_point();
        BorderSegment segment;
        if (!GetCellPoint(firstIsPoint ? cell1 : cell2, origin) ||
            !GetCellSegment(firstIsPoint ? cell2 : cell1, segment))
            return;  // two segment cells: no point to start from
        const double dx = segment.x1 - segment.x0, dy = segment.y1 - segment.y0;
        // A corner belongs to two border segments, so the shared end is found by its coordinates,
        // not by the segment the point's cell came from.
        const bool startIsOrigin = segment.x0 == origin.x && segment.y0 == origin.y;
        // The edge leaves the segment's end at a right angle, with cell1 on its left. For a
        // segment from (0, 0) to (10, 0) with the start as origin and cell1 the point, the
        // direction is (0, 10); if cell1 is the segment it is (0, -10).
        direction = startIsOrigin != firstIsPoint ? VoronoiPoint{dy, -dx} : VoronoiPoint{-dy, dx};
    }
    // Scales the larger component of the direction to the world's width, so a missing end lies
    // that far from the origin along that axis.
    const double k = (mXMax - mXMin) / std::max(std::fabs(direction.x), std::fabs(direction.y));
    if (const VoronoiVertex* v0 = edge.vertex0())
        out.push_back({v0->x(), v0->y()});
    else
        out.push_back({origin.x - direction.x * k, origin.y - direction.y * k});
    if (const VoronoiVertex* v1 = edge.vertex1())
        out.push_back({v1->x(), v1->y()});
    else
        out.push_back({origin.x + direction.x * k, origin.y + direction.y * k});
}

// A curved edge separates a point from a segment, which serve as focus and directrix of the
// parabola. If either cannot be found, piece keeps its two ends and the edge stays a straight
// line.
void BoostMap::SampleCurvedEdge(const VoronoiEdge& edge, std::vector<VoronoiPoint>& piece) const {
    if (!mDiagram) return;
    const VoronoiCell& own = *edge.cell();
    const VoronoiCell& twin = *edge.twin()->cell();
    const bool ownIsPoint = own.contains_point();
    VoronoiPoint focus;
    BorderSegment segment;
    if (!GetCellPoint(ownIsPoint ? own : twin, focus) || !GetCellSegment(ownIsPoint ? twin : own, segment)) return;
    // The sampling distance follows the world's width: 0.4 for a width of 400.
    SampleParabolicArc(focus, {segment.x0, segment.y0}, {segment.x1, segment.y1}, 0.001 * (mXMax - mXMin), piece);
}
