// Cell borders as lines: the walls drawn along Voronoi edges, the borders two cells share, and
// the points a road or a connecting line takes through a node.
#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/voronoidiagram.h"

namespace {
Vector2 ToVector2(const VoronoiPoint& p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }
Vector2 ToVector2(const VoronoiVertex& v) { return {static_cast<float>(v.x()), static_cast<float>(v.y())}; }
}  // namespace

// An edge that EdgePolyline refuses draws nothing; a straight one gives one pen line and an arc of
// n points gives n - 1.
void BoostMap::DrawEdge(TileGrid& tiles, TileGrid& flags, const VoronoiEdge& edge, Tile tile) const {
    std::vector<VoronoiPoint> line;
    if (!mDiagram || !EdgePolyline(edge, line)) return;
    for (size_t i = 0; i + 1 < line.size(); ++i)
        DrawPenLine(tiles, flags, ToVector2(line[i]), ToVector2(line[i + 1]), tile, false, kCrossPen);
}

void BoostMap::DrawNodeBorder(TileGrid& tiles, TileGrid& flags, const MapNode& a, const MapNode& b, Tile tile) const {
    std::vector<Vector2> points;
    a.AppendRoadPoints(points, b);
    // Written as i + 1 < size because size - 1 would wrap round on an empty list.
    for (size_t i = 0; i + 1 < points.size(); ++i)
        DrawPenLine(tiles, flags, points[i], points[i + 1], tile, true, kCornerPen);
}

// Goes once round cell a until it meets the edge whose other side is b. Kinds 3 and 4 also collect
// the ends of the edges passed on the way, kind 3 walking backwards and kind 4 forwards. On false,
// out may already hold such points, so callers should pass a scratch list.
bool AppendSharedBorder(std::vector<Vector2>& out, const VoronoiCell* a, const VoronoiCell* b, int32_t kind) {
    if (!a || !b || !a->incident_edge()) return false;
    const VoronoiEdge* first = a->incident_edge();
    const VoronoiEdge* edge = first;
    do {
        const VoronoiVertex* v0 = edge->vertex0();
        const VoronoiVertex* v1 = edge->vertex1();
        if (edge->twin()->cell() == b) {
            if (v0 && v1) {
                out.push_back(ToVector2(*v0));
                out.push_back(ToVector2(*v1));
                return true;
            }
        } else if (kind == 3 || kind == 4) {
            // Only the world's outer cells have infinite edges; their missing ends add nothing.
            if (v0) out.push_back(ToVector2(*v0));
            if (v1) out.push_back(ToVector2(*v1));
        }
        edge = kind == 3 ? edge->prev() : edge->next();
    } while (edge != first);
    return false;
}

void MapNode::AppendRoadPoints(std::vector<Vector2>& points, const MapNode& other) const {
    switch (roadMode) {
        case 1:
            if (site) points.emplace_back(site->x, site->y);
            break;
        case 2:
        case 5:
            break;
        case 3:
        case 4: {
            std::vector<Vector2> border;
            // Success means at least two points, so end() - 1 is valid. The last one is dropped: a
            // border of just v0 and v1 adds only v0, and the line then turns towards the other
            // node.
            if (AppendSharedBorder(border, cell, other.cell, roadMode))
                points.insert(points.end(), border.begin(), border.end() - 1);
            break;
        }
        default:
            points.push_back(centroid);
            break;
    }
    // Modes 2 and 5 add no point of their own, so with an empty list there is nothing to start
    // from.
    if (points.empty()) return;
    bool connected = false;
    for (const NodeConnection& c : connections) connected = connected || c.node == &other;
    if (!connected) return;
    const Vector2 last = points.back();
    // Stops halfway to the other node: from (2, 4) towards a centroid at (6, 8) the added point is
    // (4, 6). Two nodes that both use their centroids meet there when each draws its half.
    if (other.roadMode != 1)
        points.push_back((last + other.centroid) * 0.5f);
    else if (other.site)
        points.push_back((last + Vector2(other.site->x, other.site->y)) * 0.5f);
}
