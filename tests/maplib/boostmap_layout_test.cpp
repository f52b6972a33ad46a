#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>

// GCC 12 at -O2 takes Boost's optional edge iterators inside Johnson's search for uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/kamada_kawai_spring_layout.hpp>
#pragma GCC diagnostic pop

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/layoutstorage.h"
#include "support/test_support.h"

using namespace boostmaptest;

namespace {
// The minimal-standard generator from state 1, as the layout's starting points draw it.
struct MinStd {
    uint64_t state = 1;
    double Next() {
        state = state * 48271 % 2147483647;
        return static_cast<double>(state - 1) / 2147483646.0;
    }
};

std::vector<std::pair<double, double>> Positions(const BoostMap& map) {
    std::vector<std::pair<double, double>> out;
    for (const LayoutPoint& p : map.GetLayout()->position_vec) out.emplace_back(p[0], p[1]);
    return out;
}

void BuildRing(BoostMap& map, int n) {
    for (int i = 0; i < n; ++i) map.AddLink("r" + std::to_string(i), "r" + std::to_string((i + 1) % n));
}
}  // namespace

TEST(BoostMapLayout, StartingPointsComeFromTheGeneratorInVertexOrder) {
    BoostMap map(300, 200);
    BuildRing(map, 4);
    map.InitializeNodePoints();
    MinStd gen;
    for (const auto& [x, y] : Positions(map)) {
        EXPECT_EQ(x, gen.Next() * 300.0);
        EXPECT_EQ(y, gen.Next() * 200.0);
    }
    auto first = Positions(map);
    map.InitializeNodePoints();
    EXPECT_EQ(Positions(map), first);
}

TEST(BoostMapLayout, AddNewPositionsContinuesTheSequenceAndKeepsOldPoints) {
    BoostMap grown(257, 257), fresh(257, 257);
    grown.AddLink("a", "b");
    grown.InitializeNodePoints();
    auto before = Positions(grown);
    grown.AddNewPositions();  // nothing new: nothing changes
    EXPECT_EQ(Positions(grown), before);

    for (BoostMap* map : {&grown, &fresh}) {
        map->AddLink("a", "b");
        map->AddLink("c", "d");
        map->AddLink("e", "a");
    }
    grown.AddNewPositions();
    fresh.InitializeNodePoints();
    auto after = Positions(grown);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(std::vector(after.begin(), after.begin() + 2), before);
    EXPECT_EQ(after, Positions(fresh));
}

TEST(BoostMapLayout, AddNewPositionsWithoutStorageReportsAndChangesNothing) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    BoostMap map(257, 257);
    map.AddLink("a", "b");
    map.AddNewPositions();
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("'position_vec'"));
    EXPECT_TRUE(log.Contains("maplib/boostmap/boostmap"));
    EXPECT_EQ(map.GetLayout(), nullptr);
}

TEST(BoostMapLayout, ARunPullsLinkedVerticesTogetherAndRepeatsExactly) {
    auto run = [](BoostMap& map) {
        BuildRing(map, 6);
        map.AddLink("r0", "r3");
        map.InitializeNodePoints();
        map.LayoutStep();
        map.LayoutStep();
    };
    BoostMap first(257, 257), second(257, 257);
    run(first);
    run(second);
    auto a = Positions(first), b = Positions(second);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]), 0);

    // Graph distance 1 lies near the edge length 10, distance 3 (opposite on the ring) further out.
    auto dist = [&](size_t i, size_t j) { return std::hypot(a[i].first - a[j].first, a[i].second - a[j].second); };
    const uint32_t r1 = first.GetOrAddVertex("r1"), r2 = first.GetOrAddVertex("r2"), r4 = first.GetOrAddVertex("r4");
    EXPECT_NEAR(dist(r1, r2), 10.0, 3.0);
    EXPECT_GT(dist(r1, r4), dist(r1, r2) * 1.5);
    // Sites follow the positions, vertex i = site i.
    const std::deque<MapSite>& sites = first.GetPoints();
    ASSERT_EQ(sites.size(), a.size());
    EXPECT_EQ(sites[r2].name, "r2");
    EXPECT_EQ(sites[r2].x, static_cast<float>(a[r2].first));
}

TEST(BoostMapLayout, ADisconnectedGraphFailsEveryRunAndMovesNothing) {
    testsupport::LogCapture log;
    BoostMap map(257, 257);
    map.AddLink("a", "b");
    map.AddLink("c", "d");
    map.InitializeNodePoints();
    auto start = Positions(map);
    map.LayoutStep();
    map.LayoutStep();
    EXPECT_EQ(log.Count("kamada_kawai_spring_layout failed"), 2u);
    EXPECT_EQ(Positions(map), start);
    EXPECT_EQ(map.GetPoints().size(), 4u);
    // The runs of a generation that never moves anything are not skipped as a repeating cycle:
    // each still reports its failure.
    map.GenerateVoronoiMap(3);
    EXPECT_EQ(log.Count("kamada_kawai_spring_layout failed"), 5u);
    EXPECT_EQ(Positions(map), start);
}

TEST(BoostMapLayout, OneVertexOrNoneRunsWithoutMovingOrFailing) {
    testsupport::LogCapture log;
    BoostMap single(257, 257);
    single.ClearNodeLinks("alone");
    single.InitializeNodePoints();
    auto start = Positions(single);
    single.LayoutStep();
    EXPECT_EQ(Positions(single), start);

    BoostMap empty(257, 257);
    empty.InitializeNodePoints();
    empty.LayoutStep();
    EXPECT_TRUE(empty.GetPoints().empty());
    EXPECT_FALSE(log.Contains("failed"));
}

TEST(BoostMapLayout, AStepWithMissingPointsIsRefusedAndOnlyStoredVerticesGetSites) {
    testsupport::LogCapture log;
    BoostMap noStorage(257, 257);
    noStorage.AddLink("a", "b");
    noStorage.LayoutStep();
    EXPECT_TRUE(log.Contains("position_map == NULL: kamada_kawai_spring_layout will fail"));
    EXPECT_TRUE(log.Contains("topo == NULL: kamada_kawai_spring_layout will fail"));
    EXPECT_EQ(log.Count("kamada_kawai_spring_layout failed"), 1u);
    EXPECT_TRUE(noStorage.GetPoints().empty());

    log.Clear();
    BoostMap grown(257, 257);
    AddRoomNode(grown, "late");
    grown.AddLink("a", "b");
    grown.InitializeNodePoints();
    auto start = Positions(grown);
    grown.AddLink("a", "late");  // no AddNewPositions
    grown.LayoutStep();
    EXPECT_EQ(log.Count("kamada_kawai_spring_layout failed"), 1u);
    EXPECT_EQ(Positions(grown), start);
    EXPECT_EQ(grown.GetPoints().size(), 2u);
    EXPECT_EQ(grown.GetSite("late"), nullptr);
}

TEST(BoostMapLayout, DoneConditionLimitsOuterAndInnerLoops) {
    LayoutDoneCondition done;
    // Outer: settles when the largest delta changes by less than the tolerance.
    EXPECT_TRUE(done.Ask(0.0005, true));
    EXPECT_FALSE(done.Ask(5.0, true));
    EXPECT_TRUE(done.Ask(5.0005, true));
    // The 101st outer question ends the loop whatever the delta, and restarts the count.
    LayoutDoneCondition outer;
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(outer.Ask(i % 2 ? 1.0 : 2.0, true));
    EXPECT_TRUE(outer.Ask(1.0, true));
    EXPECT_EQ(outer.outerCount, 0u);
    // Inner: below the tolerance, or the 101st step; an outer question resets the inner count.
    LayoutDoneCondition inner;
    EXPECT_TRUE(inner.Ask(0.0009, false));
    EXPECT_FALSE(inner.Ask(0.001, false));
    for (int i = 0; i < 98; ++i) EXPECT_FALSE(inner.Ask(1.0, false));
    EXPECT_TRUE(inner.Ask(1.0, false));
    EXPECT_EQ(inner.innerCount, 0u);
    inner.Ask(1.0, false);
    inner.Ask(3.0, true);
    EXPECT_EQ(inner.innerCount, 0u);
}

TEST(BoostMapLayout, DistanceMatrixHoldsPathWeightsAndTheLargestDoubleBetweenComponents) {
    BoostMap map(257, 257);
    map.AddLink("a", "b");
    map.AddLink("b", "c");
    map.ClearNodeLinks("island");
    DistanceMatrix d = map.ComputeDistanceMatrix();
    ASSERT_EQ(d.n, 4u);
    EXPECT_EQ(d.graph, &map.GetGraph());
    const uint32_t a = map.GetOrAddVertex("a"), c = map.GetOrAddVertex("c"), island = map.GetOrAddVertex("island");
    EXPECT_EQ(d.rows[a][c], 2.0);
    EXPECT_EQ(d.rows[c][a], 2.0);
    EXPECT_EQ(d.rows[a][a], 0.0);
    EXPECT_EQ(d.rows[island][island], 0.0);
    EXPECT_EQ(d.rows[a][island], DBL_MAX);
}

namespace {
// A world graph whose layout never settles: 27 rooms in four areas, each hub with its rooms and
// two blank fillers, as one seed of the sample recipe built it. From its starting points the
// runs end in a cycle of three positions (the Newton steps of one vertex swing between the same
// points until the inner cap), and every run of the cycle costs the full caps.
void BuildRestlessGraph(BoostMap& map) {
    static constexpr std::pair<int, int> kEdges[] = {
        {1, 0},   {1, 2},   {1, 3},   {2, 3},   {1, 4},   {3, 4},   {1, 5},   {1, 6},   {5, 6},   {1, 7},   {7, 8},
        {8, 9},   {8, 10},  {9, 10},  {8, 11},  {10, 11}, {11, 12}, {12, 13}, {12, 14}, {12, 15}, {12, 16}, {12, 17},
        {17, 18}, {18, 19}, {18, 20}, {19, 20}, {18, 21}, {18, 22}, {21, 22}, {18, 23}, {18, 24}, {11, 25}, {19, 26},
    };
    auto name = [](int v) { return "v" + std::to_string(v); };
    for (int v = 0; v < 27; ++v) map.ClearNodeLinks(name(v));  // vertex v is number v
    for (const auto& [a, b] : kEdges) map.AddLink(name(a), name(b));
}

bool SameBits(const BoostMap& a, const BoostMap& b) {
    return ::SameBits(a.GetLayout()->position_vec, b.GetLayout()->position_vec);
}
}  // namespace

// GenerateVoronoiMap takes the positions of its last run from the cycle once the runs repeat;
// run by run, the same count of steps must leave the same bits and the same sites.
TEST(BoostMapLayout, RunsThatRepeatACycleLeaveWhatEveryRunWouldHaveLeft) {
    BoostMap stepped(257, 257);
    BuildRestlessGraph(stepped);
    stepped.InitializeNodePoints();
    std::vector<std::vector<LayoutPoint>> after;  // positions after 1, 2, ... runs
    for (int run = 1; run <= 5; ++run) {
        stepped.LayoutStep();
        after.push_back(stepped.GetLayout()->position_vec);
    }
    // The fixture cycles: run 4 ends where run 1 did, and run 3 elsewhere.
    ASSERT_EQ(std::memcmp(after[3].data(), after[0].data(), after[0].size() * sizeof(LayoutPoint)), 0);
    ASSERT_NE(std::memcmp(after[2].data(), after[0].data(), after[0].size() * sizeof(LayoutPoint)), 0);

    // Five runs: the cycle shows at the fourth, and the fifth is taken from it.
    BoostMap generated(257, 257);
    BuildRestlessGraph(generated);
    generated.InitializeNodePoints();
    generated.GenerateVoronoiMap(5);
    EXPECT_TRUE(SameBits(generated, stepped));
    ASSERT_EQ(generated.GetPoints().size(), stepped.GetPoints().size());
    for (size_t i = 0; i < stepped.GetPoints().size(); ++i) {
        EXPECT_EQ(generated.GetPoints()[i].x, stepped.GetPoints()[i].x) << i;
        EXPECT_EQ(generated.GetPoints()[i].y, stepped.GetPoints()[i].y) << i;
        EXPECT_EQ(generated.GetPoints()[i].name, stepped.GetPoints()[i].name) << i;
    }
}

// The layout's run against the library's Kamada-Kawai with the same parameters, run after run
// from the same starting points: the same bits for graphs that settle, for the one that never
// does (its second run takes every step the caps allow) and for the smallest graphs.
TEST(BoostMapLayout, ARunGivesTheLibrarysSpringLayoutToTheBit) {
    struct Case {
        const char* name;
        std::function<void(BoostMap&)> build;
        int runs;
    };
    const Case cases[] = {
        {"ring with a chord",
         [](BoostMap& map) {
             BuildRing(map, 6);
             map.AddLink("r0", "r3");
         },
         3},
        {"star and a tail",
         [](BoostMap& map) {
             for (int i = 0; i < 8; ++i) map.AddLink("hub", "s" + std::to_string(i));
             map.AddLink("s7", "tail");
         },
         2},
        {"restless", BuildRestlessGraph, 2},
        {"one link", [](BoostMap& map) { map.AddLink("a", "b"); }, 1},
        {"one vertex", [](BoostMap& map) { map.ClearNodeLinks("alone"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoostMap map(257, 257);
        c.build(map);
        map.InitializeNodePoints();
        std::vector<LayoutPoint> model = map.GetLayout()->position_vec;
        for (int run = 0; run < c.runs; ++run) {
            ASSERT_TRUE(map.LayoutStep());
            ASSERT_TRUE(boost::kamada_kawai_spring_layout(
                map.GetGraph(), boost::make_iterator_property_map(model.begin(), boost::typed_identity_property_map<size_t>()),
                boost::get(&WorldGraphEdge::weight, map.GetGraph()), map.GetLayout()->topo, boost::edge_length(10.0),
                LayoutDoneCondition{}, 1.0));
            const std::vector<LayoutPoint>& ours = map.GetLayout()->position_vec;
            ASSERT_EQ(ours.size(), model.size());
            EXPECT_EQ(std::memcmp(ours.data(), model.data(), model.size() * sizeof(LayoutPoint)), 0) << "run " << run;
        }
    }
}
