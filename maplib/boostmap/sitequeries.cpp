// What world generation asks of the nodes once they have cells: polygons, children, random
// points, reserved squares of tiles, and the link lists of the landmass, road and connectivity
// passes.
#include <algorithm>
#include <climits>
#include <cmath>

#include "maplib/boostmap/boostmap.h"
#include "maplib/pickvalidpoints.h"
#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "systemlib/logger.h"

std::vector<MapLink> BoostMap::GetLinksOfType(int32_t type) const {
    std::vector<MapLink> links = GetLinks();
    // A link stays when either end has the type; an end without a node never matches.
    std::erase_if(links, [type](const MapLink& link) {
        return !(link.a.pData && link.a.pData->type == type) && !(link.b.pData && link.b.pData->type == type);
    });
    return links;
}

std::vector<MapLink> BoostMap::GetRoadLinks(bool all) const {
    std::vector<MapLink> links = GetLinks();
    std::erase_if(links, [all](const MapLink& link) {
        const MapNode* a = link.a.pData;
        const MapNode* b = link.b.pData;
        // Blank ends are dropped even when all links are asked for. GetRoads reads both node
        // pointers without a test, so links lacking one must go here.
        if (!a || !b || a->type == kNodeTypeBlank || b->type == kNodeTypeBlank) return true;
        return !(all || a->landmass == b->landmass || a->HasSiteFlag(kSiteFlagJoinsLandmasses) ||
                 b->HasSiteFlag(kSiteFlagJoinsLandmasses));
    });
    return links;
}

// The span views the node's own polygon without copying it, so it must not be used after that
// polygon changes. An unknown name gives an empty span.
std::span<const Vector2> BoostMap::GetSitePolygon(const std::string& name) const {
    const MapNode* node = GetNode(name);
    return node ? std::span<const Vector2>(node->polygon) : std::span<const Vector2>();
}

std::vector<const MapSite*> BoostMap::GetChildrenForSite(const std::string& name) const {
    std::vector<const MapSite*> sites;
    const MapNode* parent = GetNode(name);
    if (!parent) return sites;
    for (const auto& [childName, child] : mNodes) {
        // Only direct children match, and finding them takes a pass over all nodes.
        if (child->parent != parent) continue;
        if (child->site)
            sites.push_back(child->site);
        else
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "Sibling of: %s iter->second->site == NULL ", name.c_str());
    }
    return sites;
}

std::vector<Vector2> BoostMap::GetRandomPointsForSite(const std::string& name, uint32_t count, const TileGrid* tiles,
                                                      const TileGrid* flags) const {
    std::vector<Vector2> points = GetPointsForSite(name);
    // The count is capped before the cast, since a larger value would turn negative as an int.
    return PickValidPoints(points, static_cast<int>(std::min<uint32_t>(count, INT_MAX)), tiles, flags);
}

namespace {
// floor(v + 0.5) as a whole cell; false where no 32-bit cell number holds it (NaN included).
bool BoxEdge(float v, int32_t& out) {
    const float edge = std::floor(v + 0.5f);
    // Written as a negated range test so that NaN, which fails every comparison, is rejected
    // before the cast.
    if (!(edge >= -2147483648.0f && edge < 2147483648.0f)) return false;
    out = static_cast<int32_t>(edge);
    return true;
}

// Half-open: x1 and y1 are the first cells past the box. For p.x = 10.3 and half = 1, x0 is 9 and
// x1 is 11, covering columns 9 and 10.
struct ReservedBox {
    int32_t x0, x1, y0, y1;
};
}  // namespace

// Tries the candidates in random order and takes the first that fits. Nothing is written until one
// is found, so a failure leaves both grids and out unchanged.
bool BoostMap::ReserveSpace(TileGrid& tiles, TileGrid& flags, std::vector<Vector2> candidates, float half, Vector2& out,
                            std::span<const Tile> stamp, int32_t skipOwnTile, int32_t ignore, bool centre) {
    ShufflePoints(std::span(candidates));
    const TileGroupManager& groups = GetTileGroupManager();
    // Both grids are read at every examined cell.
    const int32_t width = std::min(tiles.Width(), flags.Width()), height = std::min(tiles.Height(), flags.Height());
    auto blocked = [&](int32_t x, int32_t y) {
        // Each ignore bit switches off one test: 1 invalid tiles, 2 cut-off cells, 4 reserved
        // cells. A value of 5 leaves only the cut-off test.
        return (!(ignore & 1) && groups.IsInvalidTile(tiles.At(x, y))) ||
               (!(ignore & 2) && HasTileFlag(flags.At(x, y), kTileFlagCutOff)) ||
               (!(ignore & 4) && HasTileFlag(flags.At(x, y), kTileFlagReserved));
    };
    auto fits = [&](const Vector2& p, ReservedBox& box) {
        if (!(skipOwnTile & 1)) {
            const float tx = std::trunc(p.x), ty = std::trunc(p.y);
            // A candidate off the grid has no tile of its own to stand on.
            if (!(tx >= 0.0f && ty >= 0.0f && tx < static_cast<float>(width) && ty < static_cast<float>(height)))
                return false;
            // Ignore bit 1 does not lift this test; only skipOwnTile does.
            if (groups.IsInvalidTile(tiles.At(static_cast<int>(tx), static_cast<int>(ty)))) return false;
        }
        if (!BoxEdge(p.x - half, box.x0) || !BoxEdge(p.x + half, box.x1) || !BoxEdge(p.y - half, box.y0) ||
            !BoxEdge(p.y + half, box.y1))
            return false;
        // Keeps a free margin at the border: on a grid 100 wide, x0 is at least 1 and x1 at most
        // 98, so the last column covered is 97.
        if (!(box.x0 > 0 && box.x1 < width - 1 && box.y0 > 0 && box.y1 < height - 1)) return false;
        // A half size of 0 gives an empty box, which fits without any cell being examined and
        // reserves nothing.
        if (box.x0 >= box.x1) return true;
        for (int32_t x = box.x0; x < box.x1; ++x)
            for (int32_t y = box.y0; y < box.y1; ++y)
                if (blocked(x, y)) return false;
        return true;
    };
    ReservedBox box{};
    // The search stops at the first fit, so box still holds the bounds of the taken candidate.
    const auto taken =
        std::find_if(candidates.begin(), candidates.end(), [&](const Vector2& p) { return fits(p, box); });
    if (taken == candidates.end()) return false;

    size_t i = 0;
    for (int32_t x = box.x0; x < box.x1; ++x) {
        for (int32_t y = box.y0; y < box.y1; ++y, ++i) {
            flags.At(x, y) = WithTileFlag(flags.At(x, y), kTileFlagReserved, true);
            // The stamp runs column by column: in a 2 x 2 box, entry 1 belongs to (x0, y0 + 1). A
            // 0 entry leaves the tile alone but still uses up its place, and a short stamp leaves
            // the remaining tiles unchanged.
            if (i < stamp.size() && stamp[i] != 0) tiles.At(x, y) = stamp[i];
        }
    }
    // Halving is in whole cells: x0 = 9 and x1 = 12 give 10.
    if (centre)
        out = {static_cast<float>(box.x0 + (box.x1 - box.x0) / 2), static_cast<float>(box.y0 + (box.y1 - box.y0) / 2)};
    else
        out = {static_cast<float>(box.x0), static_cast<float>(box.y0)};
    return true;
}
