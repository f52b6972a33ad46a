// The spring layout of the world graph and the graph distances it shares with path search.
#include <cmath>
#include <limits>

// GCC 12 at -O2 takes Boost's optional edge iterators inside Johnson's search for uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/johnson_all_pairs_shortest.hpp>
#include <boost/graph/kamada_kawai_spring_layout.hpp>
#pragma GCC diagnostic pop

#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/layoutstorage.h"
#include "systemlib/logger.h"

bool LayoutDoneCondition::Ask(double deltaP, bool global) {
    if (global) {
        if (limitIterations) {
            ++outerCount;
            innerCount = 0;
            if (outerCount > maximum) {
                outerCount = 0;
                return true;
            }
        }
        double diff = std::fabs(lastDelta - deltaP);
        lastDelta = deltaP;
        return diff < kTolerance;
    }
    if (limitIterations) {
        ++innerCount;
        if (innerCount > maximum) {
            innerCount = 0;
            return true;
        }
    }
    return deltaP < kTolerance;
}

namespace {
constexpr double kEdgeLength = 10.0;
constexpr double kSpringConstant = 1.0;

// One Kamada-Kawai run over the stored positions; false when some pair has no path between them
// (nothing moves then).
bool RunSpringLayout(const WorldGraph& graph, LayoutStorage& layout) {
    return boost::kamada_kawai_spring_layout(graph, layout.PositionMap(), boost::get(&WorldGraphEdge::weight, graph),
                                             layout.topo, boost::edge_length(kEdgeLength), LayoutDoneCondition{},
                                             kSpringConstant);
}
}  // namespace

void BoostMap::LayoutStep() {
    const size_t vertexCount = boost::num_vertices(mGraph);
    if (!mLayout) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "position_map == NULL: kamada_kawai_spring_layout will fail");
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "topo == NULL: kamada_kawai_spring_layout will fail");
    }
    // The layout reads a point for every vertex: with vertices added since the points were made
    // (and no AddNewPositions), the run is refused rather than read past the storage.
    bool ran = mLayout && mLayout->position_vec.size() >= vertexCount;
    if (ran && vertexCount > 0) ran = RunSpringLayout(mGraph, *mLayout);
    if (!ran) LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "kamada_kawai_spring_layout failed");

    ForEachNode([](MapNode& node) { node.site = nullptr; });  // the entries are about to go
    mPoints.clear();
    // Vertices without a stored point get no site; the ones before them keep vertex = site.
    const size_t stored = mLayout ? std::min(vertexCount, mLayout->position_vec.size()) : 0;
    for (size_t i = 0; i < stored; ++i) {
        const LayoutPoint& position = mLayout->position_vec[i];
        const std::string& name = mGraph[i].name;
        MapSite& site = mPoints.emplace_back(
            MapSite{static_cast<float>(position[0]), static_cast<float>(position[1]), name, GetNode(name)});
        if (site.pData) site.pData->site = &site;
    }
}

DistanceMatrix BoostMap::ComputeDistanceMatrix() const {
    DistanceMatrix result;
    result.graph = &mGraph;
    result.n = static_cast<uint32_t>(boost::num_vertices(mGraph));
    result.rows.assign(result.n, std::vector<double>(result.n, std::numeric_limits<double>::max()));
    // Only negative cycles make it fail, and every weight is positive.
    boost::johnson_all_pairs_shortest_paths(mGraph, result.rows, boost::get(boost::vertex_index, mGraph),
                                            boost::get(&WorldGraphEdge::weight, mGraph), 0.0);
    return result;
}
