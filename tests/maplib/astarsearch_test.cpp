// The shared A* engine on small hand-made graphs: a cheaper way to an open node re-parents it,
// closed nodes stay closed, ties go by rank, and steps stop and resume.
#include "maplib/astarsearch.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

// Vertices 0..n with weighted links and a per-vertex estimate.
struct Graph {
    using Cell = int;
    std::map<int, std::vector<std::pair<float, int>>> links;
    std::map<int, float> estimate;
    int start = 0, goal = 0;

    int GetStart() const { return start; }
    bool IsGoal(int v) const { return v == goal; }
    float GetCostEstimate(int v) const {
        auto found = estimate.find(v);
        return found == estimate.end() ? 0.0f : found->second;
    }
    void GetNeighbours(int v, std::vector<std::pair<float, int>>& out) const {
        if (auto found = links.find(v); found != links.end()) out = found->second;
    }
    uint64_t Key(int v) const { return static_cast<uint64_t>(v); }
    uint64_t Rank(int v) const { return static_cast<uint64_t>(v); }
};

TEST(AStarSearch, ACheaperWayReparentsAnOpenNode) {
    // 0 -> 2 (cost 5) -> 3 (5) and 0 -> 1 (1) -> 3 (1): 1 looks far, so 3 is first reached
    // through 2 at cost 10, then through 1 at cost 2 before it is expanded.
    Graph g;
    g.links = {{0, {{5.0f, 2}, {1.0f, 1}}}, {2, {{5.0f, 3}}}, {1, {{1.0f, 3}}}, {3, {{1.0f, 4}}}};
    g.estimate = {{2, 0.0f}, {1, 10.0f}, {3, 1.0f}};
    g.goal = 4;
    AStarSearch<Graph> search;
    search.InitiateSearch(g);
    EXPECT_EQ(search.SearchStep(100), 4u) << "0, 2, 1, 3 expanded; finding 4 is not counted";
    ASSERT_EQ(search.GetStatus(), AStarSearch<Graph>::kSucceeded);
    EXPECT_EQ(search.GetPath(), (std::vector<int>{4, 3, 1, 0}));
    EXPECT_EQ(search.GetOpenCount() + search.GetClosedCount(), 0u) << "nodes freed on success";
    EXPECT_EQ(search.SearchStep(100), 0u);
}

TEST(AStarSearch, ClosedNodesStayClosedAndTiesGoByRank) {
    // 2 and 1 tie; the lower rank (1) goes first and reaches 3, which links back to 1 and 0.
    Graph g;
    g.links = {{0, {{1.0f, 2}, {1.0f, 1}}}, {1, {{1.0f, 3}}}, {3, {{0.0f, 1}, {0.0f, 0}}}};
    g.goal = 9;
    AStarSearch<Graph> search;
    search.InitiateSearch(g);
    EXPECT_EQ(search.SearchStep(2), 2u);
    EXPECT_EQ(search.GetStatus(), AStarSearch<Graph>::kSearching);
    EXPECT_EQ(search.GetClosedCount(), 2u);
    EXPECT_EQ(search.SearchStep(100), 2u) << "2, then 3, which reopens neither 0 nor 1";
    EXPECT_EQ(search.GetStatus(), AStarSearch<Graph>::kFailed);
    EXPECT_EQ(search.GetClosedCount(), 4u);
    search.Reset();
    EXPECT_EQ(search.GetClosedCount(), 0u);
}

}  // namespace
