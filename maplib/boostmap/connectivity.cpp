// Connectivity: walkable lines over the invalid tiles between linked areas, along the borders of
// walled cells and along the roads, so that what the scripts linked can be walked between.
#include "maplib/boostmap/boostmap.h"

namespace {
// Without a callback the node's own tile is used unchanged; otherwise whatever the callback
// returns is drawn.
Tile GroundTile(ValidateGroundTile validate, void* data, const MapNode& node) {
    return validate ? validate(data, node.tile) : node.tile;
}

Vector2 SitePosition(const MapSite& site) { return {site.x, site.y}; }
}  // namespace

void BoostMap::DrawLinkBorders(TileGrid& tiles, TileGrid& flags, ValidateGroundTile validate, void* data,
                               int32_t type) const {
    for (const MapLink& link : GetLinksOfType(type)) {
        if (!link.a.pData || !link.b.pData) continue;
        // The first node's tile serves both borders, so the callback runs once per link and the
        // second node's tile is never asked for.
        const Tile tile = GroundTile(validate, data, *link.a.pData);
        DrawNodeBorder(tiles, flags, *link.a.pData, *link.b.pData, tile);
        DrawNodeBorder(tiles, flags, *link.b.pData, *link.a.pData, tile);
    }
}

void BoostMap::ForceConnectivity(TileGrid& tiles, TileGrid& flags, ValidateGroundTile validate, void* data,
                                 Tile roadTile, bool force, int32_t phase) {
    // Phase 0 runs every step and any other value only its own: 4 draws just the walled borders,
    // while 3 matches no step and leaves only the framing at the end.
    auto runs = [phase](int32_t p) { return phase == 0 || phase == p; };
    if (runs(1) || runs(2)) {
        for (const MapLink& link : GetLinks()) {
            const MapNode* a = link.a.pData;
            const MapNode* b = link.b.pData;
            if (!a || !b || a->type == kNodeTypeBlank || b->type == kNodeTypeBlank) continue;
            // The two flags need not sit on the same node: one end may carry the no-road flag and
            // the other the landmass flag.
            const bool flagged = (a->HasSiteFlag(kSiteFlagNoRoad) || b->HasSiteFlag(kSiteFlagNoRoad)) &&
                                 (a->HasSiteFlag(kSiteFlagJoinsLandmasses) || b->HasSiteFlag(kSiteFlagJoinsLandmasses));
            if (runs(1) && flagged && a->type != kNodeTypeWalledUnlinked && b->type != kNodeTypeWalledUnlinked) {
                const Tile tile = GroundTile(validate, data, *a);
                DrawPenLine(tiles, flags, SitePosition(link.a), SitePosition(link.b), tile, true, kCrossPen);
            }
            // Only the first node's type is asked here.
            if (runs(2) && (force || a->type != kNodeTypeWalledUnlinked)) {
                const Tile tile = GroundTile(validate, data, *a);
                // RebuildSitesFromLayout clears every node's site and restores it only for names
                // with a stored layout point, so either may be null here. In phase 0 a flagged
                // link can get this line on top of the cross-pen one.
                if (a->site && b->site)
                    DrawPenLine(tiles, flags, SitePosition(*a->site), SitePosition(*b->site), tile, true, kCornerPen);
            }
        }
    }
    if (runs(4)) DrawLinkBorders(tiles, flags, validate, data, kNodeTypeWalled);
    if (runs(5)) DrawLinkBorders(tiles, flags, validate, data, kNodeTypeWalledMayGetBlank);
    if (runs(7) && force) {
        // A road of three points gives two segments. Writing the test as i + 1 keeps an empty road
        // from wrapping the unsigned size.
        for (const Road& road : GetRoads(true))
            for (size_t i = 0; i + 1 < road.size(); ++i)
                DrawPenLine(tiles, flags, road[i], road[i + 1], roadTile, true, kCornerPen);
    }
    FrameTileMap(tiles);
}
