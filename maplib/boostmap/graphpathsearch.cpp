#include "maplib/boostmap/graphpathsearch.h"

#include <algorithm>

#include "systemlib/timer.h"

void GetNeighbourWeights(const GraphPathProblem& problem, uint64_t u, std::vector<std::pair<float, uint64_t>>& out) {
    const DistanceMatrix& d = *problem.distances;
    const WorldGraph& graph = *d.graph;
    for (auto [it, end] = boost::out_edges(static_cast<size_t>(u), graph); it != end; ++it) {
        const uint64_t v = boost::target(*it, graph);
        out.emplace_back(static_cast<float>(d.rows[u][v]), v);
    }
}

GraphPathSearch::GraphPathSearch(const GraphPathProblem& problem) : mProblem(problem) {
    const uint64_t n = problem.distances ? problem.distances->n : 0;
    if (problem.start >= n || problem.target >= n) {
        mState = kFailed;
        return;
    }
    mOpen.push_back(&mRecords.emplace_back(Record{nullptr, problem.start, 0.0f, Estimate(problem.start)}));
}

float GraphPathSearch::Estimate(uint64_t vertex) const {
    return static_cast<float>(mProblem.distances->rows[vertex][mProblem.target]);
}

void GraphPathSearch::Clear() {
    mOpen.clear();
    mClosed.clear();
    mRecords.clear();
}

uint32_t GraphPathSearch::Step(uint32_t maxExpansions) {
    if (mState != kSearching) return 0;
    int64_t stamp;
    GetTimeStamp(stamp);
    auto inList = [](const std::vector<Record*>& list, uint64_t vertex) {
        const auto found =
            std::find_if(list.begin(), list.end(), [vertex](const Record* r) { return r->vertex == vertex; });
        return found == list.end() ? nullptr : *found;
    };
    std::vector<std::pair<float, uint64_t>> neighbours;
    bool needSort = true;
    uint32_t i = 0;
    while (i < maxExpansions) {
        if (mOpen.empty()) {
            mState = kFailed;
            break;
        }
        // Descending f; among equal f the lower vertex comes last and is taken first.
        if (needSort)
            std::sort(mOpen.begin(), mOpen.end(), [](const Record* a, const Record* b) {
                return a->F() > b->F() || (a->F() == b->F() && a->vertex > b->vertex);
            });
        Record* current = mOpen.back();
        mOpen.pop_back();
        mClosed.push_back(current);
        if (current->vertex == mProblem.target) {
            mState = kFound;
            mPath.clear();
            for (const Record* r = current; r; r = r->parent) mPath.push_back(r->vertex);
            Clear();
            break;
        }
        needSort = false;
        neighbours.clear();
        GetNeighbourWeights(mProblem, current->vertex, neighbours);
        for (const auto& [weight, v] : neighbours) {
            if (v == current->vertex || inList(mClosed, v)) continue;
            const float newG = weight + current->g;
            if (Record* open = inList(mOpen, v)) {
                if (newG < open->g) {
                    open->parent = current;
                    open->h = Estimate(v);
                    open->g = newG;
                    needSort = true;
                }
            } else {
                mOpen.push_back(&mRecords.emplace_back(Record{current, v, newG, Estimate(v)}));
                needSort = true;
            }
        }
        ++i;
    }
    mTotalTime += GetSecondsSince(stamp);
    return i;
}
