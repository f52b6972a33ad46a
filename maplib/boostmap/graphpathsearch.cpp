/*
 * Runs a cheapest-path search in resumable slices: the constructor checks both ends and opens the
 * start, then each Step advances the engine and adds to the total time.
 */
#include "maplib/boostmap/graphpathsearch.h"

#include "systemlib/timer.h"

void GetNeighbourWeights(const GraphPathProblem& problem, uint64_t u, std::vector<std::pair<float, uint64_t>>& out) {
    const DistanceMatrix& d = *problem.distances;
    const WorldGraph& graph = *d.graph;
    for (auto [it, end] = boost::out_edges(static_cast<size_t>(u), graph); it != end; ++it) {
        const uint64_t v = boost::target(*it, graph);
        // This is the all-pairs distance, not the link's own weight: a link of weight 5 beside a
        // detour of 3 costs 3.
        out.emplace_back(static_cast<float>(d.rows[u][v]), v);
    }
}

GraphPathSearch::GraphPathSearch(const GraphPathProblem& problem) : mProblem{problem} {
    // A null table counts as zero vertices, so the range check below rejects any start.
    const uint64_t n = problem.distances ? problem.distances->n : 0;
    if (problem.start >= n || problem.target >= n) {
        mFailedAtStart = true;
        return;
    }
    mEngine.InitiateSearch(mProblem);
}

uint32_t GraphPathSearch::Step(uint32_t maxExpansions) {
    if (mFailedAtStart) return 0;
    int64_t stamp;
    GetTimeStamp(stamp);
    const uint32_t done = mEngine.SearchStep(maxExpansions);
    mTotalTime += GetSecondsSince(stamp);
    return done;
}
