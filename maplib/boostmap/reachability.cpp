/*
 * Reserves spots for wormhole pairs, tabulates the connections between landmass nodes, and walls
 * off land the start cannot reach. Both wormhole placers draw one random point and let
 * BoostMap::ReserveSpace claim the square in the shared flag grid, so a later spot cannot overlap
 * an earlier one. The flood works on its own array of closed cells and writes to the grids only
 * once it has finished. The cut-off flag it sets also makes ReserveSpace refuse those cells, so
 * spots reserved after it stay off cut-off land.
 */
#include "maplib/boostmap/reachability.h"

#include <cinttypes>
#include <cmath>
#include <unordered_map>

#include "maplib/tileflags.h"
#include "maplib/tilegroupmanager.h"
#include "systemlib/logger.h"
#include "util/pcg32.h"

namespace {

// A reserved square about one random usable point of the named node's cell.
WormholeSpot ReserveSpotInCell(const BoostMap& map, TileGrid& tiles, TileGrid& flags, const std::string& name,
                               float half) {
    // Only one candidate is passed, so a single misfit yields none even if another point of the
    // cell would fit. The zeros keep every tile and flag check on.
    Vector2 at;
    if (!BoostMap::ReserveSpace(tiles, flags, map.GetRandomPointsForSite(name, 1, &tiles, &flags), half, at, {}, 0, 0,
                                false))
        return std::nullopt;
    return at;
}

// A spot in a random area of the landmass, at a random node of it that is not blank.
WormholeSpot ReserveSpotInLandmass(const BoostMap& map, TileGrid& tiles, TileGrid& flags, const Landmass& landmass) {
    if (landmass.areas.empty()) return std::nullopt;
    auto area = landmass.areas.begin();
    // The areas are reached by iterator, so the random index is walked to; the bounded draw lies
    // below the size, which must not be zero here.
    std::advance(area, pcg32_boundedrand(static_cast<uint32_t>(landmass.areas.size())));
    const auto& [base, nodes] = *area;
    if (nodes.empty()) return std::nullopt;
    size_t k = pcg32_boundedrand(static_cast<uint32_t>(nodes.size()));
    // Walks on past blank fillers, once round at most.
    for (size_t tried = 0; nodes[k]->type == kNodeTypeBlank; k = (k + 1) % nodes.size()) {
        // Counts the blanks met: with three nodes, all blank, the third one ends the search
        // instead of circling forever.
        if (++tried == nodes.size()) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[GetWormholesExtra] area %s holds only blank nodes",
                base.c_str());
            return std::nullopt;
        }
    }
    // A node without a site has no name to look up; it counts as a failed reservation and is
    // logged with an empty name.
    const MapSite* site = nodes[k]->site;
    const std::string name = site ? site->name : std::string();
    const WormholeSpot spot = site ? ReserveSpotInCell(map, tiles, flags, name, 0.5f) : std::nullopt;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GetWormholesExtra] reserving space in area %s (%s) success: %s",
        base.c_str(), name.c_str(), spot ? "true" : "false");
    return spot;
}

}  // namespace

// True means only that the two nodes qualified. Either spot may still be empty, so callers must
// test both before using the pair.
bool PlaceWormholes(BoostMap& map, TileGrid& tiles, TileGrid& flags, const std::string& a, const std::string& b,
                    WormholePair& out) {
    out = {};
    MapNode* na = map.GetNode(a);
    MapNode* nb = map.GetNode(b);
    // Nodes without a landmass (none grown yet) lie on none, so not on the same one.
    if (!na || !nb || (na->landmass && na->landmass == nb->landmass)) return false;
    // The first square is flagged before the second is sought, which keeps the two apart even
    // where the cells lie close together.
    out.first = ReserveSpotInCell(map, tiles, flags, a, 1.0f);
    out.second = ReserveSpotInCell(map, tiles, flags, b, 1.0f);
    if (out.first && out.second) {
        if (na->landmass) na->landmass->wormholePartners.push_back(nb);
        if (nb->landmass) nb->landmass->wormholePartners.push_back(na);
    }
    return true;
}

// Grows a random tree over the landmasses, so n of them give n - 1 pairs. With four, index 3
// starts as linked, then 0, 1 and 2 are attached in turn, choosing among one, two and three
// partners. A single landmass returns true with no pairs.
bool PlaceExtraWormholes(const BoostMap& map, TileGrid& tiles, TileGrid& flags, std::vector<WormholePair>& pairs) {
    const auto& landmasses = map.GetLandmasses();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GetWormholesExtra] connected %" PRIu64 " unconnected %" PRIu64,
        uint64_t{0}, static_cast<uint64_t>(landmasses.size()));
    pairs.clear();
    if (landmasses.empty()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GetWormholesExtra] Aborting");
        return false;
    }
    std::vector<const Landmass*> linked{landmasses.back().get()};
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GetWormholesExtra] after: connected %d unconnected %d", 1,
        static_cast<int>(landmasses.size() - 1));
    for (size_t i = 0; i + 1 < landmasses.size(); ++i) {
        const Landmass& earlier = *linked[pcg32_boundedrand(static_cast<uint32_t>(linked.size()))];
        // The pair is added before its spots are sought, so it stays in the list even when one or
        // both come back empty.
        WormholePair& pair = pairs.emplace_back();
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GetWormholesExtra] First:");
        pair.first = ReserveSpotInLandmass(map, tiles, flags, earlier);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GetWormholesExtra] Second:");
        pair.second = ReserveSpotInLandmass(map, tiles, flags, *landmasses[i]);
        // Added only after its own pair is made; otherwise the landmass could be drawn as its own
        // partner.
        linked.push_back(landmasses[i].get());
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GetWormholesExtra] pushed %d wormholes",
        static_cast<int>(pairs.size()));
    return true;
}

std::vector<std::vector<uint32_t>> LandmassConnectionTable(const BoostMap& map) {
    std::vector<const MapNode*> order;
    for (const auto& landmass : map.GetLandmasses())
        for (const auto& [base, nodes] : landmass->areas) order.insert(order.end(), nodes.begin(), nodes.end());
    std::unordered_map<const MapNode*, std::vector<uint32_t>> indices;
    // A node listed more than once keeps all its positions: for the order A, B, A, node A maps to
    // 0 and 2, and a connection from B to A puts both in row 1.
    for (uint32_t i = 0; i < order.size(); ++i) indices[order[i]].push_back(i);
    std::vector<std::vector<uint32_t>> table(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        for (const NodeConnection& connection : order[i]->connections) {
            const auto found = indices.find(connection.node);
            // Connections to nodes outside all landmasses have no index and are dropped.
            if (found != indices.end()) table[i].insert(table[i].end(), found->second.begin(), found->second.end());
        }
    }
    return table;
}

int32_t DetectDisconnect(const BoostMap& map, TileGrid& tiles, TileGrid& flags) {
    const MapSite* start = map.GetSite("START");
    if (!start) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[DetectDisconnect] there is no site START: nothing is cut off");
        return 0;
    }
    const TileGroupManager& groups = GetTileGroupManager();
    const Tile fakeGround = groups.GetFakeGroundTile();
    const int w = tiles.Width(), h = tiles.Height();
    // Visited, or not land: either way the flood does not enter.
    std::vector<uint8_t> closed(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Tile tile = tiles.At(x, y);
            closed[x + static_cast<size_t>(y) * w] = !(groups.IsLandTile(tile) || tile == fakeGround);
        }
    // Truncates towards zero. NaN and values outside the 32-bit range become -2, whose neighbours
    // reach only to -1, so such a start floods nothing; -1 would still touch row or column 0.
    auto whole = [](float v) {
        const float t = std::trunc(v);
        return t >= -2147483648.0f && t < 2147483648.0f ? static_cast<int64_t>(t) : int64_t{-2};
    };
    // The start is pushed unchecked, so its neighbours are examined even when its own tile is not
    // land. The 64-bit coordinates keep x + 1 from overflowing at the edge of the range.
    std::vector<std::pair<int64_t, int64_t>> stack{{whole(start->x), whole(start->y)}};
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        for (int64_t i = x - 1; i <= x + 1; ++i)
            for (int64_t j = y - 1; j <= y + 1; ++j) {
                if ((i == x && j == y) || i < 0 || j < 0 || i >= w || j >= h) continue;
                uint8_t& cell = closed[static_cast<size_t>(i) + static_cast<size_t>(j) * w];
                if (cell) continue;
                // Closed when pushed rather than when popped, so no cell is stacked twice and the
                // loop ends.
                cell = 1;
                stack.push_back({i, j});
            }
    }
    const Tile wall = groups.GetDefaultImpassableTile();
    int32_t count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Cells still open here are land the flood never entered.
            if (closed[x + static_cast<size_t>(y) * w]) continue;
            tiles.At(x, y) = wall;
            // The flag grid may be smaller than the tile grid, hence the bounds test.
            if (flags.IsInside(x, y)) flags.At(x, y) = WithTileFlag(flags.At(x, y), kTileFlagCutOff, true);
            ++count;
        }
    return count;
}
