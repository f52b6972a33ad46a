// The spring layout of the world graph and the graph distances it shares with path search.
#include <algorithm>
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

using Difference = LayoutTopology::point_difference_type;

// One Kamada-Kawai run over the stored positions; false when some pair has no path between them
// (nothing moves then). It is the Boost Graph library's kamada_kawai_spring_layout step for step
// and operation for operation, so every position comes out the same to the bit, less two costs:
// that version sums the energy over all pairs after every Newton step and never reads the sum,
// which made each step quadratic in the vertex count instead of linear; and it makes every step
// of a vertex whose steps go round a cycle up to the cap, where this one takes the capped
// step's position from the cycle. A layout that never settles made about a million such steps.
bool RunSpringLayout(const WorldGraph& graph, LayoutStorage& layout) {
    const size_t n = boost::num_vertices(graph);
    const LayoutTopology& topo = layout.topo;
    std::vector<LayoutPoint>& position = layout.position_vec;

    // Ideal lengths and spring strengths from the graph distances.
    std::vector<std::vector<double>> length(n, std::vector<double>(n));
    std::vector<std::vector<double>> strength(n, std::vector<double>(n));
    if (!boost::johnson_all_pairs_shortest_paths(graph, length, boost::get(boost::vertex_index, graph),
                                                 boost::get(&WorldGraphEdge::weight, graph), 0.0))
        return false;
    for (size_t u = 0; u < n; ++u) {
        for (size_t v = u + 1; v < n; ++v) {
            const double d = length[u][v];
            if (d == std::numeric_limits<double>::max()) return false;
            length[u][v] = length[v][u] = kEdgeLength * d;
            strength[u][v] = strength[v][u] = kSpringConstant / (d * d);
        }
    }

    // What vertex i contributes to the energy's gradient at vertex m.
    auto contribution = [&](size_t m, size_t i) {
        Difference result;
        if (i != m) {
            const Difference diff = topo.difference(position[m], position[i]);
            const double dist = topo.norm(diff);
            result = strength[m][i] * (diff - length[m][i] / dist * diff);
        }
        return result;
    };
    auto gradient = [&](size_t m) {
        Difference result;
        for (size_t i = 0; i < n; ++i) result += contribution(m, i);
        return result;
    };

    std::vector<Difference> gradients(n);
    size_t p = 0;
    double deltaP = 0.0;
    for (size_t u = 0; u < n; ++u) {
        gradients[u] = gradient(u);
        const double delta = topo.norm(gradients[u]);
        if (delta > deltaP) {
            p = u;
            deltaP = delta;
        }
    }

    LayoutDoneCondition done;
    std::vector<Difference> fromP(n);
    std::vector<LayoutPoint> visited;  // p's position after each step of one outer iteration
    while (!done.Ask(deltaP, true)) {
        // p's share of every gradient, so that moving p updates them in linear time.
        for (size_t i = 0; i < n; ++i) fromP[i] = contribution(i, p);
        visited.clear();
        for (;;) {
            // Newton step for p alone: the 2 by 2 second derivatives against the gradient.
            double hessian[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
            for (size_t i = 0; i < n; ++i) {
                if (i == p) continue;
                const Difference diff = topo.difference(position[p], position[i]);
                const double dist = topo.norm(diff);
                const double distSquared = dist * dist;
                const double invDistCubed = 1. / (distSquared * dist);
                const double k = strength[p][i];
                const double l = length[p][i];
                for (size_t a = 0; a < 2; ++a) {
                    for (size_t b = 0; b < 2; ++b) {
                        if (a == b) {
                            hessian[a][a] += k * (1 + (l * (diff[a] * diff[a] - distSquared) * invDistCubed));
                        } else {
                            hessian[a][b] += k * l * diff[a] * diff[b] * invDistCubed;
                        }
                    }
                }
            }
            const Difference step = -boost::detail::graph::linear_solver<2>::solve(hessian, gradients[p]);
            position[p] = topo.adjust(position[p], step);
            gradients[p] = gradient(p);
            deltaP = topo.norm(gradients[p]);
            if (done.Ask(deltaP, false)) break;

            // From the second step on, a step depends on p's position alone (its gradient is
            // recomputed from the positions after every step). Once p is back where an earlier
            // step left it, the steps go round that cycle, never below the tolerance (or the
            // earlier step would have ended the loop), up to the cap: take the position the
            // capped step would leave from the cycle.
            const auto again = std::find_if(visited.begin(), visited.end(), [&](const LayoutPoint& earlier) {
                return SameBits({&earlier, 1}, {&position[p], 1});
            });
            if (again == visited.end() || !done.limitIterations) {
                visited.push_back(position[p]);
                continue;
            }
            const size_t first = static_cast<size_t>(again - visited.begin());  // visited[i]: after step i + 1
            const size_t period = visited.size() - first;
            const size_t capped = done.maximum;  // index of the last step the cap lets run
            position[p] = visited[first + (capped - first) % period];
            gradients[p] = gradient(p);
            deltaP = topo.norm(gradients[p]);
            done.innerCount = 0;  // as the capped step leaves it
            break;
        }

        // The other gradients follow p's move; the largest becomes the next p.
        const size_t oldP = p;
        for (size_t u = 0; u < n; ++u) {
            Difference updated = gradients[u];
            updated += contribution(u, oldP) - fromP[u];
            gradients[u] = updated;
            const double delta = topo.norm(updated);
            if (delta > deltaP) {
                p = u;
                deltaP = delta;
            }
        }
    }
    return true;
}
}  // namespace

bool BoostMap::LayoutStep() {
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
    RebuildSitesFromLayout();
    return ran;
}

void BoostMap::RebuildSitesFromLayout() {
    const size_t vertexCount = boost::num_vertices(mGraph);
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
