// Turning the laid-out graph into tiles: each painted node's cell is rasterised with its tile,
// and the guard that every node to be painted has a usable cell.
#include "maplib/boostmap/boostmap.h"
#include "maplib/polygon.h"
#include "maplib/tilegroupmanager.h"
#include "systemlib/logger.h"

namespace {
// A cell is painted only this close to its site; the rest of a large cell stays impassable.
constexpr float kPaintRadius = 20.0f;

bool IsPainted(const MapNode& node) { return !node.IsBlankOrUnpainted() && node.parent; }
}  // namespace

void BoostMap::ConvertToTileMap(TileGrid& tiles, TileGrid& flags, ResolveNoiseTile resolveNoise, void* callbackData) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[ConvertToTileMap]");
    FillTileMap(tiles, flags, mImpassableTile);
    const Tile invalid = GetTileGroupManager().GetInvalidTile();
    for (const MapSite& site : mPoints) {
        const MapNode* node = site.pData;
        if (!node || !IsPainted(*node)) continue;
        const std::vector<Vector2> points = GetPointsForSite(site.name);
        const Tile tile = node->tile == invalid ? mImpassableTile : node->tile;
        PaintPoints(tiles, flags, points, resolveNoise, callbackData, tile);
    }
}

bool BoostMap::CheckForValidCells() const {
    for (const auto& [name, node] : mNodes) {
        if (node->type == kNodeTypeBlank || !node->parent) continue;
        if (node->polygon.size() < 3) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[BoostMap::CheckForValidCells] fail for %s: %lu", name.c_str(),
                static_cast<unsigned long>(node->polygon.size()));
            return false;
        }
    }
    return true;
}

std::vector<Vector2> BoostMap::GetPointsForSite(const std::string& name) const {
    const MapNode* node = GetNode(name);
    if (!node || !node->site) return {};
    return BuildPolygonOutline(node->polygon, Vector2(node->site->x, node->site->y), kPaintRadius);
}
