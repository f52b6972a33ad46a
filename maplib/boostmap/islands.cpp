// Islands: walls along the cell edges that must not be walked across.
#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/cellkinship.h"
#include "maplib/boostmap/voronoidiagram.h"
#include "systemlib/logger.h"

void BoostMap::SeparateIslands(TileGrid& tiles, TileGrid& flags, ValidateGroundTile validate, void* data) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[SeparateIslands]");
    if (!mDiagram) return;
    const CellKinship kinship(*this);
    for (const VoronoiCell& cell : mDiagram->diagram.cells()) {
        const size_t k = mDiagram->SiteOfCell(cell);
        if (k >= mPoints.size()) continue;
        MapNode* a = mPoints[k].pData;
        if (!a || !a->cell) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN,
                "[!]\t points[idx].pData == NULL || points[idx].pData->cell == NULL");
            continue;
        }
        if (a->IsBlankOrUnpainted()) continue;
        const VoronoiEdge* first = cell.incident_edge();
        if (!first) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[!]\t edge == NULL");
            continue;
        }
        const VoronoiEdge* edge = first;
        do {
            const VoronoiEdge& e = *edge;
            edge = edge->next();
            const size_t j = mDiagram->NeighbourSite(e, k);
            const MapNode* b = j < mPoints.size() ? mPoints[j].pData : nullptr;
            // A border edge is never open; beside a blank or unpainted cell nothing is decided.
            bool open = false;
            if (j < mPoints.size()) {
                if (!b || b->IsBlankOrUnpainted()) continue;
                const bool direct = kinship.Linked(mPoints[k], mPoints[j]);
                const bool kin = kinship.Kin(mPoints[k], mPoints[j]);
                open = direct && (CellKinship::EdgeLength(e) > 4.0f || kin);
                if (a->type != kNodeTypeStrictWalls && b->type != kNodeTypeStrictWalls) open = open || kin;
                if (CellKinship::SiteDistance(mPoints[k], mPoints[j]) > 40.0f) open = false;
            }
            if (a->IsWalled() || (b && b->IsWalled())) {
                // Walled cells still ask the scripts for their ground tile, as scripts may count on
                // the call; the wall itself is impassable.
                if (validate) validate(data, a->tile);
                DrawEdge(tiles, flags, e, mImpassableTile);
            } else if (open || a->HasSiteFlag(kSiteFlagJoinsLandmasses)) {
                a->open = 1;
            } else {
                DrawEdge(tiles, flags, e, mImpassableTile);
            }
        } while (edge != first);
    }
}
