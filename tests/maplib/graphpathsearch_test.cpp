/*
 * Builds small graphs of named vertices and drives a path search over them in bounded steps,
 * checking the expansions used, the state reached and the path returned. The links must be in the
 * graph before a Search is made, since its constructor computes the distance matrix that the
 * search then reads through a pointer. Step moves the state from searching to found or failed, and
 * the path is read after that.
 */
#include "maplib/boostmap/graphpathsearch.h"

#include <gtest/gtest.h>

#include <string>

namespace pathsearchtest {

// The vertex of each name, numbered in the order the names first appear.
uint32_t V(BoostMap& map, const std::string& name) { return map.GetOrAddVertex(name); }

// Members are initialised in declaration order, so the matrix has to stand before the search that
// is handed its address.
struct Search {
    DistanceMatrix distances;
    GraphPathSearch search;

    Search(const BoostMap& map, uint32_t start, uint32_t target)
        : distances(map.ComputeDistanceMatrix()), search(GraphPathProblem{&distances, start, target}) {}
};

TEST(GraphPathSearch, StartAtTheTargetFindsItWithoutAnExpansion) {
    BoostMap map(257, 257);
    map.AddLink("a", "b");
    Search s(map, V(map, "a"), V(map, "a"));
    EXPECT_EQ(s.search.Step(1000), 0u);
    EXPECT_EQ(s.search.GetState(), GraphPathSearch::kFound);
    EXPECT_EQ(s.search.GetPath(), (std::vector<uint64_t>{V(map, "a")}));
    EXPECT_EQ(s.search.Step(1000), 0u) << "a finished search does nothing";
}

TEST(GraphPathSearch, AStartWithoutLinksFailsAfterOneExpansion) {
    BoostMap map(257, 257);
    map.AddLink("a", "b");
    const uint32_t lone = V(map, "lone");
    Search s(map, lone, V(map, "a"));
    EXPECT_EQ(s.search.Step(1000), 1u);
    EXPECT_EQ(s.search.GetState(), GraphPathSearch::kFailed);
    EXPECT_TRUE(s.search.GetPath().empty());
    EXPECT_GE(s.search.GetTotalTime(), 0.0f);

    // The names a, b and lone hold vertices 0 to 2, so 99 is no vertex, and the state is failed
    // before any call of Step.
    Search outside(map, lone, 99);
    EXPECT_EQ(outside.search.GetState(), GraphPathSearch::kFailed) << "a target outside the graph";
}

TEST(GraphPathSearch, StepsAreBoundedAndGoOnWhereTheyStopped) {
    // A chain a - b - c - d - e and a longer way round from a over x, y, z and w to e.
    BoostMap map(257, 257);
    const char* chain[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i + 1 < 5; ++i) map.AddLink(chain[i], chain[i + 1]);
    map.AddLink("a", "x");
    map.AddLink("x", "y");
    map.AddLink("y", "z");
    map.AddLink("z", "w");
    map.AddLink("w", "e");
    Search s(map, V(map, "a"), V(map, "e"));
    EXPECT_EQ(s.search.Step(0), 0u);
    EXPECT_EQ(s.search.GetState(), GraphPathSearch::kSearching);
    // These two go to a and b. At 1 a link, x is 1 from a and 4 from e, 5 in total against 4 along
    // the chain, so the longer way costs no expansion.
    EXPECT_EQ(s.search.Step(2), 2u);
    EXPECT_EQ(s.search.GetState(), GraphPathSearch::kSearching);
    EXPECT_EQ(s.search.Step(1000), 2u) << "c and d; finding e is no expansion";
    ASSERT_EQ(s.search.GetState(), GraphPathSearch::kFound);
    std::vector<uint64_t> expected;
    for (int i = 4; i >= 0; --i) expected.push_back(V(map, chain[i]));
    EXPECT_EQ(s.search.GetPath(), expected) << "target first, start last";
}

TEST(GraphPathSearch, NeighbourWeightsFollowTheLinkOrderWithTableDistances) {
    BoostMap map(257, 257);
    map.AddLink("hub", "west");
    map.AddLink("hub", "east");
    map.AddLink("hub", "west");  // parallel: listed twice
    const DistanceMatrix distances = map.ComputeDistanceMatrix();
    std::vector<std::pair<float, uint64_t>> weights;
    // Start and target are both vertex 0, the hub, as the first name added. The weights come
    // unsorted and keep duplicates.
    GetNeighbourWeights({&distances, 0, 0}, V(map, "hub"), weights);
    EXPECT_EQ(weights, (std::vector<std::pair<float, uint64_t>>{
                           {1.0f, V(map, "west")}, {1.0f, V(map, "east")}, {1.0f, V(map, "west")}}));
}

}  // namespace pathsearchtest
