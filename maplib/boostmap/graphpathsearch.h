#pragma once
// Best-first search for the cheapest chain of links between two vertices of the world graph,
// in slices of a bounded number of expansions. Step costs and the estimate to the target both
// come from the graph's all-pairs distance table, so the estimate is exact and the search walks
// straight along a cheapest chain.
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "maplib/boostmap/boostmap.h"

struct GraphPathProblem {
    const DistanceMatrix* distances = nullptr;  // and through it the graph
    uint64_t start = 0;
    uint64_t target = 0;
};

// Appends (D[u][v] as a 32-bit float, v) for every link of u, in link order.
void GetNeighbourWeights(const GraphPathProblem& problem, uint64_t u, std::vector<std::pair<float, uint64_t>>& out);

class GraphPathSearch {
public:
    enum State : int32_t { kSearching = 0, kFound = 1, kFailed = 2 };

    struct Record {
        Record* parent;
        uint64_t vertex;
        float g;  // cost from the start
        float h;  // estimate to the target
        float F() const { return g + h; }
    };

    // A search with the start open. A start or target outside the distance table fails at once.
    explicit GraphPathSearch(const GraphPathProblem& problem);
    virtual ~GraphPathSearch() { Clear(); }
    GraphPathSearch(const GraphPathSearch&) = delete;
    GraphPathSearch& operator=(const GraphPathSearch&) = delete;

    // Expands up to maxExpansions records, returning how many it did (finding the target is not
    // one); nothing once found or failed. A later call goes on where this one stopped.
    uint32_t Step(uint32_t maxExpansions);
    // Frees every record of both lists.
    void Clear();

    State GetState() const { return mState; }
    // Once found: the target first, the start last.
    const std::vector<uint64_t>& GetPath() const { return mPath; }
    float GetTotalTime() const { return mTotalTime; }

private:
    float Estimate(uint64_t vertex) const;

    State mState = kSearching;
    std::vector<Record*> mOpen;  // the smallest f last once sorted
    std::vector<Record*> mClosed;
    GraphPathProblem mProblem;
    std::vector<uint64_t> mPath;
    float mTotalTime = 0.0f;
    std::deque<Record> mRecords;  // owns the records of both lists
};
