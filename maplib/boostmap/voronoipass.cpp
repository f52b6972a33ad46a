// The generation pipeline: layout steps, the Voronoi pass that gives every node its cell,
// neighbours and ring, the blank filler nodes and the fitting of the sites into the world.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>
#include <unordered_map>

#include <boost/polygon/point_data.hpp>
#include <boost/polygon/segment_data.hpp>

#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/layoutstorage.h"
#include "maplib/boostmap/voronoidiagram.h"
#include "maplib/polygon.h"
#include "systemlib/logger.h"
#include "util/pcg32.h"

namespace {
using InputPoint = boost::polygon::point_data<int32_t>;
using InputSegment = boost::polygon::segment_data<int32_t>;

// The diagram takes 32-bit integers, truncated toward zero; anything else cannot enter it.
bool TruncateToInput(double value, int32_t& out) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;  // NaN fails too
    out = static_cast<int32_t>(value);
    return true;
}

bool TruncatePoint(double x, double y, InputPoint& out) {
    int32_t ix, iy;
    if (!TruncateToInput(x, ix) || !TruncateToInput(y, iy)) return false;
    out = InputPoint(ix, iy);
    return true;
}

bool OnSegment(const InputPoint& p, const InputSegment& s) {
    const __int128 ax = s.low().x(), ay = s.low().y(), bx = s.high().x(), by = s.high().y();
    const __int128 cross = (bx - ax) * (p.y() - ay) - (by - ay) * (p.x() - ax);
    if (cross != 0) return false;
    return std::min(ax, bx) <= p.x() && p.x() <= std::max(ax, bx) && std::min(ay, by) <= p.y() &&
           p.y() <= std::max(ay, by);
}

bool SameSegment(const InputSegment& a, const InputSegment& b) {
    return (a.low() == b.low() && a.high() == b.high()) || (a.low() == b.high() && a.high() == b.low());
}

bool HasRingBlankNeighbour(const MapNode& node) {
    for (const NodeConnection& c : node.neighbours)
        if (c.node && c.node->state == kRingBlank) return true;
    return false;
}

bool AllNeighboursBeyondBlanks(const MapNode& node) {
    for (const NodeConnection& c : node.neighbours)
        if (!c.node || c.node->state < kRingBesideBlank) return false;
    return true;
}

// A "Voronoi input" sanity rule of the library: no point site may lie on a segment site, and
// segments may meet only at their ends. The border is the world rectangle, whose sides can only
// coincide (never cross) when the world is flat.
void BuildInput(std::vector<InputPoint>& inputPoints, std::vector<InputSegment>& inputSegments,
                VoronoiDiagram& diagram) {
    const std::vector<BorderSegment>& border = diagram.border;
    const std::vector<VoronoiPoint>& points = diagram.points;
    for (size_t k = 0; k < border.size(); ++k) {
        InputPoint a, b;
        if (!TruncatePoint(border[k].x0, border[k].y0, a) || !TruncatePoint(border[k].x1, border[k].y1, b) || a == b)
            continue;
        InputSegment segment(a, b);
        bool repeated = false;
        for (const InputSegment& other : inputSegments) repeated = repeated || SameSegment(segment, other);
        if (repeated) continue;
        inputSegments.push_back(segment);
        diagram.inputSegments.push_back(k);
    }
    for (size_t i = 0; i < points.size(); ++i) {
        InputPoint p;
        if (!TruncatePoint(points[i].x, points[i].y, p)) continue;
        bool onBorder = false;
        for (const InputSegment& segment : inputSegments) onBorder = onBorder || OnSegment(p, segment);
        if (onBorder) continue;
        inputPoints.push_back(p);
        diagram.inputSites.push_back(i);
    }
}
}  // namespace

void BoostMap::GenerateVoronoiMap(int32_t iterations) {
    for (auto& [name, node] : mNodes) {
        node->cell = nullptr;
        node->site = nullptr;
        node->polygon.clear();
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "GenerateVoronoiMap [%d]:", iterations);
    // A run is a function of the positions alone (the graph stays, and nothing random is drawn),
    // so once a run ends where an earlier one did, the runs repeat that cycle to the last: a
    // layout whose Newton steps keep swinging between the same points never settles, and every
    // run of it costs the full caps. The positions the last run would leave are taken from the
    // cycle instead. Compared bit for bit, so a skipped run is one that would have given the
    // same bits.
    std::vector<std::vector<LayoutPoint>> seen;  // positions after 0, 1, 2, ... runs of this call
    if (mLayout) seen.push_back(mLayout->position_vec);
    bool repeating = false;
    int32_t written = -1;
    for (int32_t step = 1; step <= iterations; ++step) {
        if (step % 10 == 0) {
            std::printf("%d", step);
            ++written;
        } else if (written < step / 2) {
            for (; written < step / 2; ++written) std::fputc('.', stdout);
        }
        if (repeating) continue;
        if (!LayoutStep() || seen.empty()) {
            seen.clear();  // nothing moved (and the failure is logged for every run)
            continue;
        }
        const std::vector<LayoutPoint>& now = mLayout->position_vec;
        for (size_t earlier = 0; earlier < seen.size() && !repeating; ++earlier) {
            if (!SameBits(seen[earlier], now)) continue;
            const size_t period = seen.size() - earlier;
            const size_t left = static_cast<size_t>(iterations - step);
            mLayout->position_vec = seen[earlier + left % period];
            RebuildSitesFromLayout();
            repeating = true;
        }
        if (!repeating) seen.push_back(now);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "...Done.");
    BuildVoronoiCells();
}

void BoostMap::BuildVoronoiCells() {
    // Cells of the old diagram go with it, also for nodes that have no site this time.
    ForEachNode([](MapNode& node) { node.cell = nullptr; });
    mDiagram = std::make_unique<VoronoiDiagram>();
    for (MapSite& site : mPoints) {
        if (MapNode* node = site.pData) {
            node->state = kRingInner;
            node->cell = nullptr;
            node->polygon.clear();
            node->neighbours.clear();
            node->site = &site;
        } else {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[%s] iter->pData is null!", site.name.c_str());
        }
        mDiagram->points.push_back(VoronoiPoint{site.x, site.y});
    }

    std::vector<InputPoint> inputPoints;
    std::vector<InputSegment> inputSegments;
    mDiagram->border = mBorderSegments;
    BuildInput(inputPoints, inputSegments, *mDiagram);
    boost::polygon::construct_voronoi(inputPoints.begin(), inputPoints.end(), inputSegments.begin(),
                                      inputSegments.end(), &mDiagram->diagram);

    // Every cell of each name, in diagram order, found in one walk rather than one per site.
    std::unordered_map<std::string_view, std::vector<const VoronoiCell*>> cellsByName;
    for (const VoronoiCell& cell : mDiagram->diagram.cells()) {
        const size_t k = mDiagram->SiteOfCell(cell);
        if (k != VoronoiDiagram::kNone) cellsByName[mPoints[k].name].push_back(&cell);
    }
    for (const VoronoiCell& cell : mDiagram->diagram.cells()) {
        const size_t k = mDiagram->SiteOfCell(cell);
        if (k == VoronoiDiagram::kNone) continue;
        MapSite& site = mPoints[k];
        MapNode* node = site.pData;
        if (!node) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN,
                "[!]\t points[idx].pData == NULL || points[idx].pData->cell == NULL");
            continue;
        }
        node->cell = &cell;
        node->polygon = OutlineOfCells(cellsByName[site.name], site.name);
        if (node->polygon.empty()) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[%s] poly.size() == 0", site.name.c_str());
            node->centroid = Vector2(site.x, site.y);
        } else {
            node->centroid = PolygonCentroid(node->polygon);
        }
        if (node->IsBlankOrUnpainted()) node->state = kRingBlank;
        if (!cell.incident_edge()) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[!]\t edge == NULL");
            continue;
        }
        AppendCellNeighbours(*node, cell, k);
    }

    // In site order, seeing the changes made to earlier sites.
    for (MapSite& site : mPoints) {
        MapNode* node = site.pData;
        if (!node) continue;
        if (node->state > kRingBesideBlank && HasRingBlankNeighbour(*node)) node->state = kRingBesideBlank;
        if (node->state == kRingBlank && AllNeighboursBeyondBlanks(*node)) node->state = kRingLoneBlank;
    }
}

void BoostMap::AppendCellNeighbours(MapNode& node, const VoronoiCell& cell, size_t site) {
    const VoronoiEdge* first = cell.incident_edge();
    const VoronoiEdge* edge = first;
    do {
        const size_t j = mDiagram->NeighbourSite(*edge, site);
        if (j != VoronoiDiagram::kNone) {
            if (MapNode* other = mPoints[j].pData) node.neighbours.push_back(NodeConnection{1, other});
        } else {
            node.neighbours.push_back(NodeConnection{1, &mOutside});
            if (node.state == kRingInner) node.state = kRingBorder;
        }
        edge = edge->next();
    } while (edge != first);
}

namespace {
// Largest minus smallest of one coordinate over the sites; NaN positions take no part.
template <typename Coordinate>
void SiteExtent(const std::deque<MapSite>& sites, Coordinate coordinate, float& smallest, float& largest) {
    largest = -FLT_MAX;
    smallest = FLT_MAX;
    for (const MapSite& site : sites) {
        const float v = coordinate(site);
        if (v > largest) largest = v;
        if (v < smallest) smallest = v;
    }
}

// The truncated extent plus both margins. Without sites (or with an extent no integer holds)
// only the margins count: the caller sizes a world from it.
int32_t ExtentWithMargin(float smallest, float largest, int32_t margin) {
    const float extent = largest - smallest;
    int64_t whole = 0;
    if (extent >= 0.0f && extent < 2147483648.0f) whole = static_cast<int64_t>(extent);
    const int64_t result = whole + 2 * static_cast<int64_t>(margin);
    return static_cast<int32_t>(std::clamp<int64_t>(result, INT32_MIN, INT32_MAX));
}
}  // namespace

int32_t BoostMap::GetSitesWidth(int32_t margin) const {
    float smallest, largest;
    SiteExtent(
        mPoints, [](const MapSite& s) { return s.x; }, smallest, largest);
    return ExtentWithMargin(smallest, largest, margin);
}

int32_t BoostMap::GetSitesHeight(int32_t margin) const {
    float smallest, largest;
    SiteExtent(
        mPoints, [](const MapSite& s) { return s.y; }, smallest, largest);
    return ExtentWithMargin(smallest, largest, margin);
}

void BoostMap::FitSitesToWorld(float sx, float sy) {
    for (MapSite& site : mPoints) {
        site.x *= sx;
        site.y *= sy;
    }
    float minX, maxX, minY, maxY;
    SiteExtent(
        mPoints, [](const MapSite& s) { return s.x; }, minX, maxX);
    SiteExtent(
        mPoints, [](const MapSite& s) { return s.y; }, minY, maxY);
    const float dx =
        (static_cast<float>(mXMax - mXMin) * 0.5f + static_cast<float>(mXMin)) - ((maxX - minX) * 0.5f + minX);
    const float dy =
        (static_cast<float>(mYMax - mYMin) * 0.5f + static_cast<float>(mYMin)) - ((maxY - minY) * 0.5f + minY);
    if (dx != 0.0f || dy != 0.0f) {
        for (MapSite& site : mPoints) {
            site.x += dx;
            site.y += dy;
        }
    }
    BuildVoronoiCells();
}

void BoostMap::AddEmptyNodes() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[AddEmptyNodes]");
    if (!GetNode("BLANK_PARENT"))
        AddNode("BLANK_PARENT", nullptr, mImpassableTile, PackedColour(0.0f, 0.0f, 0.0f, 0.001f), kNodeTypeBlank,
                kRingBlank);
    std::map<std::string, int32_t> linkCounts;
    for (const MapLink& link : GetLinks()) {
        ++linkCounts[link.a.name];
        ++linkCounts[link.b.name];
    }
    const size_t existing = mPoints.size();
    for (size_t i = 0; i < existing; ++i) {
        const MapSite site = mPoints[i];
        if (!site.pData) continue;
        auto count = linkCounts.find(site.name);
        const bool oneLink = count != linkCounts.end() && count->second == 1;
        const int32_t type = site.pData->type;
        uint32_t k = 0;
        if (oneLink || type == kNodeTypeMayGetBlank || type == kNodeTypeWalledMayGetBlank) k = pcg32_boundedrand(2);
        if (k != 1) continue;

        const std::string name = site.name + ":blank" + "0";
        const float signX = pcg32_boundedrand(2) ? 1.0f : -1.0f;
        const float x = site.x + signX * static_cast<float>(20 + pcg32_boundedrand(3));
        const float signY = pcg32_boundedrand(2) ? 1.0f : -1.0f;
        const float y = site.y + signY * static_cast<float>(20 + pcg32_boundedrand(3));
        MapNode* blank = AddChild(name, "BLANK_PARENT", mImpassableTile, PackedColour(1.0f, 0.0f, 0.0f, 1.0f),
                                  kNodeTypeBlank, kRingBlank);
        mPoints.push_back(MapSite{x, y, name, blank});
        AddLink(site.name, name);
    }
}

void BoostMap::AddEmptyNodesPass() {
    AddEmptyNodes();
    InitializeNodePoints();
    BuildVoronoiCells();
}
