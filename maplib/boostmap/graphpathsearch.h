#pragma once
// Best-first search for the cheapest chain of links between two vertices of the world graph, in
// slices of a bounded number of expansions, on the shared A* engine (maplib/astarsearch.h). Step
// costs and the estimate to the target both come from the graph's all-pairs distance table, so
// the estimate is exact and the search walks straight along a cheapest chain.
#include <cstdint>
#include <utility>
#include <vector>

#include "maplib/astarsearch.h"
#include "maplib/boostmap/boostmap.h"

struct GraphPathProblem {
    const DistanceMatrix* distances = nullptr;  // and through it the graph
    uint64_t start = 0;
    uint64_t target = 0;
};

// Appends (D[u][v] as a 32-bit float, v) for every link of u, in link order.
void GetNeighbourWeights(const GraphPathProblem& problem, uint64_t u, std::vector<std::pair<float, uint64_t>>& out);

// The A* engine's view of the problem: vertices are cells, and among equal f the lower vertex is
// expanded first, so that results do not depend on the order the links were found in.
struct GraphAStarProblem {
    using Cell = uint64_t;
    GraphPathProblem problem;

    Cell GetStart() const { return problem.start; }
    bool IsGoal(uint64_t vertex) const { return vertex == problem.target; }
    float GetCostEstimate(uint64_t vertex) const {
        return static_cast<float>(problem.distances->rows[vertex][problem.target]);
    }
    void GetNeighbours(uint64_t vertex, std::vector<std::pair<float, uint64_t>>& out) const {
        GetNeighbourWeights(problem, vertex, out);
    }
    uint64_t Key(uint64_t vertex) const { return vertex; }
    uint64_t Rank(uint64_t vertex) const { return vertex; }
};

class GraphPathSearch {
public:
    enum State : int32_t { kSearching = 0, kFound = 1, kFailed = 2 };

    // A search with the start open. A start or target outside the distance table fails at once.
    explicit GraphPathSearch(const GraphPathProblem& problem);
    GraphPathSearch(const GraphPathSearch&) = delete;
    GraphPathSearch& operator=(const GraphPathSearch&) = delete;

    // Expands up to maxExpansions vertices, returning how many it did (finding the target is not
    // one); nothing once found or failed. A later call goes on where this one stopped.
    uint32_t Step(uint32_t maxExpansions);
    // Frees every record of both lists.
    void Clear() { mEngine.Reset(); }

    State GetState() const { return mFailedAtStart ? kFailed : static_cast<State>(mEngine.GetStatus()); }
    // Once found: the target first, the start last.
    const std::vector<uint64_t>& GetPath() const { return mEngine.GetPath(); }
    float GetTotalTime() const { return mTotalTime; }

private:
    GraphAStarProblem mProblem;
    AStarSearch<GraphAStarProblem> mEngine;
    bool mFailedAtStart = false;
    float mTotalTime = 0.0f;
};
