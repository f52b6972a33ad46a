// Landmasses: the flood fill that groups cells walkable from one another, and the merge of
// landmasses that links join.
#include <algorithm>
#include <set>

#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/cellkinship.h"
#include "maplib/boostmap/voronoidiagram.h"
#include "systemlib/logger.h"

namespace {
using LandmassCollection = std::map<std::string, std::vector<MapNode*>>;

void ReportMissingCell() {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[!]\t points[idx].pData == NULL || points[idx].pData->cell == NULL");
}
}  // namespace

void BoostMap::GenerateLandmasses() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GenerateLandmasses]");
    std::vector<const VoronoiCell*> starts;
    if (mDiagram) {
        for (const VoronoiCell& cell : mDiagram->diagram.cells()) {
            const size_t k = mDiagram->SiteOfCell(cell);
            if (k >= mPoints.size()) continue;
            MapNode* node = mPoints[k].pData;
            if (!node || !node->cell) {
                ReportMissingCell();
                continue;
            }
            node->connections.clear();
            // Blanks, unpainted nodes and the blanks' own children never join a landmass.
            if (node->IsBlankOrUnpainted() || (node->parent && node->parent->type == kNodeTypeBlank)) {
                node->visited = 1;
            } else {
                node->visited = 0;
                starts.push_back(&cell);
            }
        }
    }
    const CellKinship kinship(*this);
    for (const VoronoiCell* cell : starts) {
        LandmassCollection collection;
        GrowLandmass(*cell, collection, kinship);
        if (collection.empty()) continue;
        // A flood that reaches nodes of earlier landmasses joins the one of its last such base name.
        Landmass* target = nullptr;
        for (const auto& [base, nodes] : collection) {
            const auto member = std::find_if(nodes.begin(), nodes.end(), [](const MapNode* n) { return n->landmass; });
            if (member != nodes.end()) target = (*member)->landmass;
        }
        if (!target) target = mLandmasses.emplace_back(std::make_unique<Landmass>()).get();
        for (const auto& [base, nodes] : collection) {
            std::vector<MapNode*>& members = target->areas[base];
            for (MapNode* node : nodes) {
                members.push_back(node);
                node->landmass = target;
            }
        }
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[GenerateLandmasses] islands: %d", static_cast<int>(mLandmasses.size()));
}

void BoostMap::GrowLandmass(const VoronoiCell& start, LandmassCollection& collection, const CellKinship& kinship) {
    // A depth-first walk with its own stack: a chain of cells as long as the graph must not use
    // up the thread's stack. Cells are entered, and their edges looked at, in the order a
    // recursive walk would take.
    struct Frame {
        const VoronoiCell* cell;
        size_t site;
        const VoronoiEdge* next;  // the edge to look at next; none when all are done
    };
    std::vector<Frame> stack;
    auto enter = [&](const VoronoiCell& cell) {
        const size_t k = mDiagram->SiteOfCell(cell);
        MapNode* node = mPoints[k].pData;
        if (node->visited == 1) return;
        node->visited = 1;
        collection[std::string(LandmassBaseName(mPoints[k].name))].push_back(node);
        if (!cell.incident_edge()) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "[!]\t edge == NULL");
            return;
        }
        stack.push_back({&cell, k, cell.incident_edge()});
    };
    enter(start);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const VoronoiEdge* edge = frame.next;
        if (!edge) {
            stack.pop_back();
            continue;
        }
        frame.next = edge->next() == frame.cell->incident_edge() ? nullptr : edge->next();
        const size_t k = frame.site;
        const size_t j = mDiagram->NeighbourSite(*edge, k);
        if (j >= mPoints.size()) continue;  // the world border
        MapNode* a = mPoints[k].pData;
        MapNode* b = mPoints[j].pData;
        if (!b || b->IsBlankOrUnpainted()) continue;
        const bool direct = kinship.Linked(mPoints[k], mPoints[j]);
        if (!direct && b->IsWalled()) continue;
        const bool kin = kinship.Kin(mPoints[k], mPoints[j]);
        const bool close =
            CellKinship::EdgeLength(*edge) >= 4.0f && CellKinship::SiteDistance(mPoints[k], mPoints[j]) <= 40.0f;
        if (!close && !kin) continue;
        // Closeness alone records the connection (roads use it) without spreading the landmass.
        a->connections.push_back(NodeConnection{1, b});
        if (b->visited != 1 && (direct || kin)) enter(*edge->twin()->cell());
    }
}

void BoostMap::MoveLandmass(Landmass& from, Landmass& into) const {
    std::vector<std::pair<std::string, std::vector<MapNode*>>> moved;
    for (const auto& [base, nodes] : from.areas) {
        // Nodes of this and the later base names stay behind, still pointing at from.
        if (base.empty()) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "\tBLANK AREA?");
            break;
        }
        moved.emplace_back(base, nodes);
        for (MapNode* node : nodes) node->landmass = &into;
    }
    for (auto& [base, nodes] : moved) {
        std::vector<MapNode*>& members = into.areas[base];
        members.insert(members.end(), nodes.begin(), nodes.end());
    }
}

void BoostMap::MergeConnectedLandmasses(bool all) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_WORLDGEN, "[MergeConnectedLandmasses] %s", all ? "true" : "false");
    std::vector<Landmass*> merged;
    for (const MapLink& link : GetRoadLinks(all)) {
        Landmass* s = link.a.pData->landmass;
        Landmass* t = link.b.pData->landmass;
        if (!s || !t || s == t) continue;
        bool keep = true, skip = false;
        for (Landmass* gone : merged) {
            if (s == gone) {
                keep = false;
                s = t;
                t = gone;
            } else if (t == gone) {
                skip = true;
            }
        }
        if (skip) continue;
        MoveLandmass(*t, *s);
        if (keep) merged.push_back(t);
    }
    if (merged.empty()) return;
    const std::set<const Landmass*> deleted(merged.begin(), merged.end());
    // Nodes an interrupted move left behind must not keep pointing at a deleted landmass.
    ForEachNode([&](MapNode& node) {
        if (deleted.count(node.landmass)) node.landmass = nullptr;
    });
    std::erase_if(mLandmasses,
                  [&](const std::unique_ptr<Landmass>& landmass) { return deleted.count(landmass.get()); });
}
