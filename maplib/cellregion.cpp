#include "maplib/cellregion.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "maplib/polygon.h"

namespace {
// A region's tiles lie this close to a site; the scan looks this far, and a little beyond for
// the rounding of the float distance test.
constexpr float kRegionRadius = 20.0f;
constexpr double kScanReach = kRegionRadius + 2.0;
// trunc(high - low), or 0 where the box has no side.
float GridSide(float low, float high) {
    const float side = std::trunc(high - low);
    return side >= 0.0f ? side : 0.0f;
}

// A grid of width x height cells as a grid of tiles holds it: its cells index by signed 32 bits.
bool FitsAGrid(float width, float height) {
    return width < 2147483648.0f && height < 2147483648.0f && double{width} * double{height} <= 2147483647.0;
}
}  // namespace

CellRegionBox::CellRegionBox() : minX(FLT_MAX), minY(FLT_MAX), maxX(-FLT_MAX), maxY(-FLT_MAX) {}

void CellRegionBox::Widen(std::span<const Vector2> outline) {
    for (const Vector2& p : outline) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
}

int CellRegionBox::GridWidth() const {
    const float width = GridSide(minX, maxX), height = GridSide(minY, maxY);
    return !IsEmpty() && FitsAGrid(width, height) ? static_cast<int>(width) : 0;
}

int CellRegionBox::GridHeight() const {
    const float width = GridSide(minX, maxX), height = GridSide(minY, maxY);
    return !IsEmpty() && FitsAGrid(width, height) ? static_cast<int>(height) : 0;
}

bool CellRegionBox::LocalCell(Vector2 p, int width, int height, int& x, int& y) const {
    const float lx = std::trunc(p.x - minX), ly = std::trunc(p.y - minY);
    // Compared as floats first: a far or non-finite point has no cell.
    if (!(lx >= 0.0f && ly >= 0.0f && lx < static_cast<float>(width) && ly < static_cast<float>(height))) return false;
    x = static_cast<int>(lx);
    y = static_cast<int>(ly);
    return true;
}

bool CellAreaOf(const MapNode& node, CellRegionArea& out) {
    if (!node.site || node.polygon.empty()) return false;
    out = {node.polygon, Vector2(node.site->x, node.site->y)};
    return true;
}

std::vector<Vector2> CellRegionTiles(const CellRegionBox& box, std::span<const CellRegionArea> areas) {
    std::vector<Vector2> tiles;
    if (box.GridWidth() <= 0 || box.GridHeight() <= 0 || areas.empty()) return tiles;
    // The scan's bounds: the box's, narrowed to the reach of the sites.
    double lowX = std::trunc(box.minX), endX = std::trunc(box.maxX) - 1.0;
    double lowY = std::trunc(box.minY), endY = std::trunc(box.maxY) - 1.0;
    double siteLowX = INFINITY, siteEndX = -INFINITY, siteLowY = INFINITY, siteEndY = -INFINITY;
    for (const CellRegionArea& area : areas) {
        siteLowX = std::min(siteLowX, area.site.x - kScanReach);
        siteEndX = std::max(siteEndX, area.site.x + kScanReach);
        siteLowY = std::min(siteLowY, area.site.y - kScanReach);
        siteEndY = std::max(siteEndY, area.site.y + kScanReach);
    }
    const double firstX = std::max(lowX, std::floor(siteLowX)), lastX = std::min(endX, std::ceil(siteEndX));
    const double firstY = std::max(lowY, std::floor(siteLowY)), lastY = std::min(endY, std::ceil(siteEndY));
    if (!(firstX < lastX && firstY < lastY)) return tiles;
    for (int64_t i = static_cast<int64_t>(firstX); static_cast<double>(i) < lastX; ++i) {
        for (int64_t j = static_cast<int64_t>(firstY); static_cast<double>(j) < lastY; ++j) {
            const Vector2 p(static_cast<float>(i), static_cast<float>(j));
            for (const CellRegionArea& area : areas) {
                const float dx = p.x - area.site.x, dy = p.y - area.site.y;
                if (std::sqrt(dx * dx + dy * dy) < kRegionRadius && PointInPolygon(p, area.outline)) tiles.push_back(p);
            }
        }
    }
    return tiles;
}
