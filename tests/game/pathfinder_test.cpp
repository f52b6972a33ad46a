// The Pathfinder: walls kept twice, cells and points, passability, line tests with their corner
// rule, time-sliced searches and the script class.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "creep_world.h"
#include "game/components/pathfinderluaproxy.h"
#include "game/components/pathsearch.h"

namespace {

using creeptest::CreepWorld;

// Checks the path search over two grids laid on each other, map tiles and finer path tiles, in
// small worlds built for the case at hand. The tests put walls, ocean and creep into the world,
// then ask the component whether cells and straight lines are free and which neighbours a search
// may step to. A submitted search does its work only when the component is updated, so those tests
// submit, tick and then read a status or result by id. The last test takes the same route from
// Lua.
constexpr PathNode::Kind kMap = PathNode::kMapTile;
// The kind tells which grid a node's x and y count in. One map tile spans 4 by 4 path tiles, so
// path tile (5, 1) lies in map tile (1, 0): 5 / 4 and 1 / 4, rounded down.
constexpr PathNode::Kind kPath = PathNode::kPathTile;

class PathfinderTest : public CreepWorld {
protected:
    // Folds "no such search" into -1, beside the component's own 0 for still running, 1 for found
    // and 2 for failed. A test can then compare a single number, also for ids that were killed or
    // have expired.
    int32_t Status(uint32_t id) {
        int32_t status = -1;
        return pathfinder->GetSearchStatus(id, status) ? status : -1;
    }
    // The check inside is not fatal: if the id is no longer held, the test is marked failed but
    // goes on with an empty list. Read a result before its search expires.
    std::vector<PathNode> Result(uint32_t id) {
        std::vector<PathNode> cells;
        EXPECT_TRUE(pathfinder->GetSearchResult(id, cells));
        return cells;
    }
    // A corridor of land along row 1 from column 0 to `length`, ocean elsewhere.
    void MakeCorridor(int width, int length) {
        MakeWorld(width, 3);
        // Rows 0 and 2 are ocean, so a search has one lane and no way round, and the cells it must
        // go through can be counted. The end column is included: a length of 60 makes 61 land
        // tiles.
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < 3; ++y) SetTile(x, y, y == 1 && x <= length ? kLand : kOcean);
    }
};

TEST_F(PathfinderTest, WallsLiveInTheMaskAndTheSetTogether) {
    MakeWorld(8, 8);
    // Taken first and compared at the end, since repeated, missing and refused walls must all pass
    // without an assertion report. The wall added twice below is gone after one removal, so walls
    // are not counted.
    const uint64_t reports = asserts.Count();
    pathfinder->AddWall(5, 6);
    pathfinder->AddWall(5, 6);
    pathfinder->RemoveWall(5, 6);
    EXPECT_FALSE(pathfinder->HasWall(5, 6));
    EXPECT_TRUE(pathfinder->GetWalls().empty());
    EXPECT_TRUE(pathfinder->GetWallMask().empty()) << "a tile whose mask empties has no entry";

    // Two corners of map tile (1, 1) are bits 0 and 15; removing one keeps the other.
    pathfinder->AddWall(4, 4);
    pathfinder->AddWall(7, 7);
    EXPECT_EQ(pathfinder->GetWallMask().at({1, 1}), 0x8001);
    pathfinder->RemoveWall(4, 4);
    EXPECT_EQ(pathfinder->GetWallMask().at({1, 1}), 0x8000);
    EXPECT_TRUE(pathfinder->HasWallsInTile(1, 1));
    EXPECT_FALSE(pathfinder->HasWallsInTile(0, 0));
    pathfinder->RemoveWall(9, 9);  // not there: nothing changes
    EXPECT_EQ(pathfinder->GetWalls(), (std::set<std::pair<int32_t, int32_t>>{{7, 7}}));

    // Path tiles off the map would share mask bits with tiles on it (-1 & 3 == 3): refused.
    pathfinder->AddWall(-1, 0);
    // Eight map tiles give path columns 0 to 31, so 32 is the first one refused. GetNodePoint
    // reaches one further and still has a centre for (32, 32); the two ranges are not the same.
    pathfinder->AddWall(32, 0);
    EXPECT_EQ(pathfinder->GetWalls().size(), 1u);
    EXPECT_EQ(asserts.Count(), reports);
}

TEST_F(PathfinderTest, PointsFallIntoCellsOnThePositiveSideOfBorders) {
    MakeWorld(8, 8);  // x and z from -16 to 16; map tiles centred on multiples of 4
    PathNode node;
    // The grids begin half a map tile before the first centre, at -18. A path index is therefore x
    // + 18 rounded down, and a map index a quarter of that: x = -6 gives path column 12 and map
    // column 3.
    ASSERT_TRUE(pathfinder->GetNodeFromPoint(Vector3(-6.0f, 0.0f, 0.0f), node));
    EXPECT_EQ(node, (PathNode{kMap, 3, 4})) << "x = -6 is the border of tiles 2 and 3";
    // This wall stands in map tile (3, 4), where the next point falls, but not on the point's own
    // path tile, which is in row 18. One wall in the tile is enough to switch its points to path
    // tiles.
    pathfinder->AddWall(12, 16);
    ASSERT_TRUE(pathfinder->GetNodeFromPoint(Vector3(-6.0f, 0.0f, 0.5f), node));
    EXPECT_EQ(node, (PathNode{kPath, 12, 18})) << "a walled tile gives its path tiles";

    Vector3 point(7.0f, 7.0f, 7.0f);
    EXPECT_TRUE(pathfinder->GetNodePoint(PathNode{kPath, 32, 32}, point)) << "4W and 4H still have a centre";
    EXPECT_EQ(point, Vector3(14.5f, 0.0f, 14.5f));
    EXPECT_FALSE(pathfinder->GetNodePoint(PathNode{kPath, 33, 0}, point));
    EXPECT_FALSE(pathfinder->GetNodePoint(PathNode{kMap, 8, 0}, point));
    EXPECT_EQ(point, Vector3(14.5f, 0.0f, 14.5f)) << "left as it was";
    ASSERT_TRUE(pathfinder->GetNodePoint(PathNode{kMap, 0, 0}, point));
    EXPECT_EQ(point, Vector3(-16.0f, 0.0f, -16.0f));

    int32_t px = 0, py = 0;
    // The indices are plain arithmetic, -100 + 18 = -82 and 100 + 18 = 118, so a caller has to
    // check them against the map before using them.
    ASSERT_TRUE(pathfinder->GetPathTileIndexFromPoint(Vector3(-100.0f, 0.0f, 100.0f), px, py));
    EXPECT_EQ((std::pair{px, py}), (std::pair{-82, 118})) << "not clamped";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(pathfinder->GetPathTileIndexFromPoint(Vector3(nan, 0.0f, 0.0f), px, py));
    // 1e30 does not fit an int32_t, and C++ leaves the conversion of such a float, or of NaN,
    // undefined. The call has to return false before it converts.
    EXPECT_FALSE(pathfinder->GetPathTileIndexFromPoint(Vector3(0.0f, 0.0f, 1e30f), px, py));
}

TEST_F(PathfinderTest, PassabilityFollowsTilesOceanOptionsNavigationAndWalls) {
    MakeWorld(8, 8);
    SetTile(1, 0, kOcean);
    SetTile(2, 0, kInvalid);
    // The flags go by position: ignore creep, ignore walls, allow ocean, ocean only. The
    // ocean-only set turns on the third flag as well as the fourth.
    const PathSearchOptions none, allowOcean{false, false, true, false}, oceanOnly{false, false, true, true},
        ignoreWalls{false, true, false, false};
    // Ocean and invalid ground differ: allowOcean opens tile (1, 0) but not (2, 0). A path tile
    // takes its ground from the map tile around it, so (5, 1) is blocked by the ocean of (1, 0)
    // without a wall of its own.
    const struct {
        PathNode node;
        PathSearchOptions options;
        bool passable;
    } cases[] = {
        {{kMap, 0, 0}, none, true},         {{kMap, 1, 0}, none, false},      {{kMap, 1, 0}, allowOcean, true},
        {{kMap, 0, 0}, oceanOnly, false},   {{kMap, 1, 0}, oceanOnly, true},  {{kMap, 2, 0}, allowOcean, false},
        {{kMap, -1, 0}, allowOcean, false}, {{kPath, 5, 1}, none, false},     {{kPath, 1, 1}, none, true},
        {{kPath, 0, 4}, none, false},       {{kPath, 0, 4}, ignoreWalls, true},
    };
    pathfinder->AddWall(0, 4);
    for (const auto& c : cases)
        EXPECT_EQ(pathfinder->IsPassable(c.node, c.options), c.passable) << c.node.kind << " " << c.node.x << "," << c.node.y;

    // With a navigation grid, a tile needs its walkable bit (15).
    map->SetNavSize(8, 8);
    // The tiles start with bit 15 and nothing else, and 0x7FFF is the reverse, the other fifteen
    // bits. Tile (3, 3) is thus refused for that one bit, although its ground is land.
    std::fill_n(map->GetNavGrid()->Tiles(), map->GetNavGrid()->CellCount(), Tile{0x8000});
    map->GetNavGrid()->At(3, 3) = 0x7FFF;
    EXPECT_FALSE(pathfinder->IsPassable(PathNode{kMap, 3, 3}, none));
    EXPECT_TRUE(pathfinder->IsPassable(PathNode{kMap, 3, 4}, none));
}

// Each case walls one path tile (or, for map-tile lines, makes one map tile ocean) and asks
// whether the line is still clear: which cells a line tests, corners included.
TEST_F(PathfinderTest, LinesTestTheCellsTheyCrossWithTheCornerRuleForPathTiles) {
    MakeWorld(8, 8);
    // The diagonal from (4, 4) to (7, 7) runs exactly through tile corners. At a corner both cells
    // beside it are tested, such as (4, 5) and (5, 4) on the way to (5, 5), so a path cannot
    // squeeze past a wall's edge. The shallow line climbs one row in three columns and so passes
    // through the middle of (3, 1).
    const struct {
        const char* what;
        PathNode from, to;
        std::pair<int, int> blocked;
        bool clear;
    } cases[] = {
        {"a cell to itself", {kPath, 5, 5}, {kPath, 5, 5}, {5, 5}, false},
        {"a cell to itself, wall beside", {kPath, 5, 5}, {kPath, 5, 5}, {6, 5}, true},
        {"a row, last cell", {kPath, 2, 5}, {kPath, 9, 5}, {9, 5}, false},
        {"a row, first cell", {kPath, 9, 5}, {kPath, 2, 5}, {9, 5}, false},
        {"a row, past its end", {kPath, 2, 5}, {kPath, 9, 5}, {10, 5}, true},
        {"a row, beside it", {kPath, 2, 5}, {kPath, 9, 5}, {4, 6}, true},
        {"a column", {kPath, 3, 1}, {kPath, 3, 8}, {3, 6}, false},
        {"diagonal, side of a corner", {kPath, 4, 4}, {kPath, 7, 7}, {4, 5}, false},
        {"diagonal, other side", {kPath, 4, 4}, {kPath, 7, 7}, {5, 4}, false},
        {"diagonal, last corner's side", {kPath, 4, 4}, {kPath, 7, 7}, {6, 7}, false},
        {"diagonal, behind the start", {kPath, 4, 4}, {kPath, 7, 7}, {3, 4}, true},
        {"diagonal, beyond the end", {kPath, 4, 4}, {kPath, 7, 7}, {8, 7}, true},
        {"shallow line", {kPath, 0, 0}, {kPath, 6, 2}, {3, 1}, false},
        {"shallow line, a cell it misses", {kPath, 0, 0}, {kPath, 6, 2}, {1, 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The wall is taken out at the end of the pass, so that a case meets no wall but its own.
        // EXPECT checks do not leave the loop, which lets the removal run after a failed one too.
        pathfinder->AddWall(c.blocked.first, c.blocked.second);
        EXPECT_EQ(pathfinder->IsClear(c.from, c.to, PathSearchOptions{}), c.clear);
        EXPECT_TRUE(pathfinder->IsClear(c.from, c.to, PathSearchOptions{false, true, false, false})) << "ignoreWalls";
        pathfinder->RemoveWall(c.blocked.first, c.blocked.second);
    }
    EXPECT_FALSE(pathfinder->IsClear(PathNode{kMap, 1, 1}, PathNode{kPath, 5, 5}, PathSearchOptions{}))
        << "kinds never mix";
}

TEST_F(PathfinderTest, MapTileLinesSlipBetweenCornersButNotThroughWalledTiles) {
    MakeWorld(8, 8);
    const PathSearchOptions none;
    SetTile(2, 1, kOcean);
    SetTile(1, 2, kOcean);
    // The tiles on both sides of the corner between (1, 1) and (2, 2) are ocean, yet the line is
    // clear. Map-tile lines test the tiles they run through and leave out the corner rule that
    // path-tile lines follow.
    EXPECT_TRUE(pathfinder->IsClear(PathNode{kMap, 1, 1}, PathNode{kMap, 3, 3}, none));
    SetTile(2, 2, kOcean);
    EXPECT_FALSE(pathfinder->IsClear(PathNode{kMap, 1, 1}, PathNode{kMap, 3, 3}, none));
    EXPECT_TRUE(pathfinder->IsClear(PathNode{kMap, 1, 1}, PathNode{kMap, 3, 3}, {false, false, true, false}));
    EXPECT_FALSE(pathfinder->IsClear(PathNode{kMap, 1, 1}, PathNode{kMap, 3, 3}, {false, false, true, true}))
        << "oceanOnly: the land ends block";

    // A wall in a corner of tile (4, 5) blocks a map-tile line through the tile's middle.
    pathfinder->AddWall(16, 20);
    // Row 5 is centred on z = 4, while the wall in path row 20 covers z from 2 to 3. The line does
    // not touch the wall itself; a map tile that holds one blocks as a whole.
    EXPECT_FALSE(pathfinder->IsClear(PathNode{kMap, 0, 5}, PathNode{kMap, 7, 5}, none));
    EXPECT_TRUE(pathfinder->IsClear(PathNode{kMap, 0, 5}, PathNode{kMap, 7, 5}, {false, true, false, false}));
}

TEST_F(PathfinderTest, CreepBlocksLinesUnlessIgnoredAndOnlyWithACreepComponent) {
    MakeWorld(8, 8);
    creep->GetGrid()->At(4, 5) = 1;
    const PathNode from{kMap, 0, 5}, to{kMap, 7, 5};
    // Creep is looked up by map tile: path tile (17, 22) asks for (4, 5), the one set above.
    EXPECT_TRUE(pathfinder->IsNodeOnCreep(PathNode{kPath, 17, 22}));
    EXPECT_FALSE(pathfinder->IsClear(from, to, PathSearchOptions{}));
    EXPECT_TRUE(pathfinder->IsClear(from, to, {true, false, false, false}));

    // Without a creep component on the entity creep never blocks.
    sim.reset();
    // The reset above destroys the old simulation first. Assignment alone would build the new one
    // while the old one still stood.
    sim = std::make_unique<scripttest::ScriptSimulation>(&game);
    sim->CreateLuaState();
    creep = nullptr;
    MakeWorld(8, 8, false);
    EXPECT_FALSE(pathfinder->IsNodeOnCreep(from));
    EXPECT_TRUE(pathfinder->IsClear(from, to, PathSearchOptions{}));
}

TEST_F(PathfinderTest, WithoutAMapNothingIsPassableAndSearchesFail) {
    Entity* entity = manager().CreateEntity();
    auto* lonely = manager().AddComponent<PathfinderComponent>(entity);
    manager().PostUpdate();  // no prefab construction yet: no map either way
    const PathSearchOptions none;
    EXPECT_FALSE(lonely->IsPassable(PathNode{kMap, 0, 0}, none));
    EXPECT_FALSE(lonely->IsClear(PathNode{kMap, 0, 0}, PathNode{kMap, 0, 0}, none));
    lonely->AddWall(0, 0);
    EXPECT_TRUE(lonely->GetWalls().empty());
    // An id is given out even without a map, and its status is 0 at first. The failure shows only
    // after an update has tried the search, so the id alone tells a caller nothing.
    const uint32_t id = lonely->SubmitSearch(Vector3(), Vector3(), none, 10);
    int32_t status = -1;
    ASSERT_TRUE(lonely->GetSearchStatus(id, status));
    EXPECT_EQ(status, 0);
    lonely->Update(kTickLength);
    ASSERT_TRUE(lonely->GetSearchStatus(id, status));
    EXPECT_EQ(status, 2);
}

TEST_F(PathfinderTest, BlockedStartsLeaveTowardsTheirPointsSide) {
    MakeWorld(8, 8);
    // The rule applies to a start that is itself blocked, hence the ocean. From there a step is
    // dropped if its x or z part leads away from the side of the tile on which the start point
    // lies.
    SetTile(3, 3, kOcean);
    auto directions = [&](const Vector3& startPoint) {
        PathSearchProblem problem;
        problem.pathfinder = pathfinder;
        problem.startPoint = startPoint;
        problem.endPoint = TileCentre(6, 6);
        problem.start = PathNode{kMap, 3, 3};
        problem.goal = PathNode{kMap, 6, 6};
        std::vector<std::pair<float, PathNode>> out;
        problem.GetMapTileNeighbours(problem.start, out);
        std::set<std::pair<int, int>> seen;
        for (const auto& [cost, node] : out) seen.insert({node.x - 3, node.y - 3});
        return seen;
    };
    const Vector3 centre = TileCentre(3, 3);
    EXPECT_EQ(directions(centre).size(), 8u);
    // An offset of +1 in x drops the three steps with -1 in x, leaving 8 - 3 = 5; the zero offset
    // in z drops none. Below, both offsets are negative: three steps with +1 in x and three with
    // +1 in z go, and as they share (1, 1), 8 - 5 = 3 remain.
    EXPECT_EQ(directions(centre + Vector3(1.0f, 0.0f, 0.0f)),
              (std::set<std::pair<int, int>>{{1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}}));
    EXPECT_EQ(directions(centre + Vector3(-1.0f, 0.0f, -1.0f)),
              (std::set<std::pair<int, int>>{{-1, 0}, {0, -1}, {-1, -1}}));
}

TEST_F(PathfinderTest, NeighboursEnterWalledTilesThroughTheirNearEdgeAndPayForCreep) {
    MakeWorld(8, 8);
    pathfinder->AddWall(17, 13);  // map tile (4, 3)
    creep->GetGrid()->At(4, 3) = 1;
    PathSearchProblem problem;
    problem.pathfinder = pathfinder;
    problem.start = PathNode{kMap, 3, 3};
    problem.goal = PathNode{kMap, 7, 7};
    std::vector<std::pair<float, PathNode>> out;
    problem.GetMapTileNeighbours(problem.start, out);
    // Only the walled tile to the east gives path tiles, so picking them out by kind isolates its
    // entry points: column 16, rows 12 to 15. Each costs 2.5 instead of the 1 of a straight step
    // off creep.
    std::vector<std::pair<float, PathNode>> east;
    for (const auto& n : out)
        if (n.second.kind == kPath) east.push_back(n);
    // The west edge of tile (4, 3) but its wall; the diagonals beside the walled tile are skipped.
    EXPECT_EQ(east, (std::vector<std::pair<float, PathNode>>{
                        {2.5f, {kPath, 16, 12}}, {2.5f, {kPath, 16, 13}}, {2.5f, {kPath, 16, 14}}, {2.5f, {kPath, 16, 15}}}));
    EXPECT_EQ(out.size(), 4u + 5u) << "three straight and two diagonal map tiles besides";

    // From a path tile: path tiles inside walled tiles, the map tile outside.
    out.clear();
    // Path tile (16, 12) is a corner of map tile (4, 3), so two of its four straight neighbours
    // lie outside. (15, 12) becomes map tile (3, 3) and (16, 11) becomes (4, 2), at cost 1, while
    // the two inside pay 5 * 0.5 = 2.5 for the creep. The comparison also fixes the order: +x, -x,
    // +y, -y.
    problem.GetPathTileNeighbours(PathNode{kPath, 16, 12}, out);
    EXPECT_EQ(out, (std::vector<std::pair<float, PathNode>>{
                       {2.5f, {kPath, 17, 12}}, {1.0f, {kMap, 3, 3}}, {5.0f * 0.5f, {kPath, 16, 13}}, {1.0f, {kMap, 4, 2}}}));
}

TEST_F(PathfinderTest, SearchesFindGoalsFailAndExpireAsTheirStatusSays) {
    MakeWorld(8, 8);
    const PathSearchOptions none;
    // Same cell: one expansion, one cell.
    const uint32_t same = pathfinder->SubmitSearch(TileCentre(2, 2), TileCentre(2, 2) + Vector3(1, 0, 1), none, 0);
    // An ocean goal is still reached from its neighbour.
    SetTile(6, 2, kOcean);
    const uint32_t wet = pathfinder->SubmitSearch(TileCentre(1, 2), TileCentre(6, 2), none, -1);
    EXPECT_EQ(Status(same), 0) << "searches run only in updates";
    Tick();
    EXPECT_EQ(Status(same), 1);
    EXPECT_EQ(Result(same), (std::vector<PathNode>{{kMap, 2, 2}}));
    EXPECT_EQ(Status(wet), 1);
    EXPECT_EQ(Result(wet), (std::vector<PathNode>{{kMap, 1, 2}, {kMap, 5, 2}, {kMap, 6, 2}}))
        << "smoothed along the clear row, not onto the ocean goal";
    // With the tick that found the path this makes 30. The three ticks after it leave some slack,
    // so the exact tick of expiry is not fixed here.
    for (int i = 0; i < 29; ++i) Tick();
    EXPECT_EQ(Status(same), 1) << "kept for a second";
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(Status(same), -1);

    // An unreachable goal: the open list runs dry, or the limit runs out first.
    for (int y = 0; y < 8; ++y) SetTile(4, y, kOcean);
    // Column 4 is ocean from edge to edge, which leaves this search 32 tiles, columns 0 to 3,
    // before its open list is empty. A limit of 0 lets it get that far; the limit of 5 below stops
    // the other one early.
    const uint32_t dry = pathfinder->SubmitSearch(TileCentre(1, 1), TileCentre(6, 6), none, 0);
    const uint32_t limited = pathfinder->SubmitSearch(TileCentre(1, 1), TileCentre(6, 6), none, 5);
    Tick();
    EXPECT_EQ(Status(dry), 2);
    EXPECT_TRUE(Result(dry).empty());
    EXPECT_EQ(Status(limited), 2);
    Tick();
    EXPECT_EQ(Status(dry), 2);
    EXPECT_EQ(Status(limited), -1) << "a limit failure is seen for one tick";

    const uint32_t killed = pathfinder->SubmitSearch(TileCentre(1, 1), TileCentre(6, 6), none, 0);
    EXPECT_EQ(pathfinder->KillSearch(killed), 1);
    EXPECT_EQ(pathfinder->KillSearch(killed), 0);
    EXPECT_EQ(Status(killed), -1);
}

TEST_F(PathfinderTest, ExpansionsAreSharedOutInIdOrderOverTicks) {
    MakeCorridor(64, 60);
    const PathSearchOptions none;
    uint32_t ids[3];
    for (uint32_t& id : ids) id = pathfinder->SubmitSearch(TileCentre(0, 1), TileCentre(60, 1), none, 0);
    Tick();
    // At one expansion per cell a search needs about 61. The first tick covers one search but not
    // two, and two ticks cover all three, about 183. That works only if what the first search
    // leaves over goes to the second within the same tick.
    EXPECT_EQ(Status(ids[0]), 1);
    EXPECT_EQ(Status(ids[1]), 0);
    EXPECT_EQ(Status(ids[2]), 0);
    Tick();
    EXPECT_EQ(Status(ids[1]), 1);
    EXPECT_EQ(Status(ids[2]), 1);
    EXPECT_EQ(Result(ids[2]), (std::vector<PathNode>{{kMap, 0, 1}, {kMap, 60, 1}}));
}

TEST_F(PathfinderTest, WallsChangedMidSearchMeetTheCellsNotYetReached) {
    MakeCorridor(160, 150);
    const uint32_t id = pathfinder->SubmitSearch(TileCentre(0, 1), TileCentre(150, 1), PathSearchOptions{}, 0);
    Tick();
    // Fatal on purpose: had the search ended within one tick, the walls would come too late and
    // the last check would prove nothing.
    ASSERT_EQ(Status(id), 0);
    // Columns 480 to 483 and rows 4 to 7 are the 16 path tiles of map tile (120, 1), so there is
    // no gap to enter by path tiles either. The running search has to read the walls as they are
    // now, not as they were at its submission.
    for (int px = 480; px < 484; ++px)
        for (int py = 4; py < 8; ++py) pathfinder->AddWall(px, py);  // all of map tile (120, 1)
    Tick();
    EXPECT_EQ(Status(id), 2);
}

TEST_F(PathfinderTest, WrappedIdsSkipThoseStillHeld) {
    MakeWorld(8, 8);
    EXPECT_EQ(pathfinder->SubmitSearch(Vector3(), Vector3(), PathSearchOptions{}, 0), 1u);
    pathfinder->SetNextSearchId(0xFFFFFFFFu);
    EXPECT_EQ(pathfinder->SubmitSearch(Vector3(), Vector3(), PathSearchOptions{}, 0), 0xFFFFFFFFu);
    // Counting on from 0xFFFFFFFF wraps to 0, which is passed over. 1 is still held, as no update
    // has run since its submission, so 2 is the next one free.
    EXPECT_EQ(pathfinder->SubmitSearch(Vector3(), Vector3(), PathSearchOptions{}, 0), 2u);
}

TEST_F(PathfinderTest, TheScriptClassWallsTestsAndSearches) {
    MakeWorld(8, 8);
    LuaBinder<PathfinderLuaProxy>::Push(L(), new PathfinderLuaProxy(pathfinder));
    lua_setglobal(L(), "pf");
    // The nanSearch and outside ids are left global because the second chunk, run after the tick,
    // must still see them; locals end with their chunk. In the pcall lines only the first result
    // reaches eq, as the call is not the last argument, so false means that an error was raised.
    EXPECT_EQ(Run(R"(
        eq(pf:GetSearchStatus(1), nil, "nothing yet")
        local first = pf:SubmitSearch(-6, 0, -6, -6, 0, -6)
        eq(first, 1, "first id")
        eq(pf:SubmitSearch(-6, 0, -6, 6, 0, -6, nil, 0), 2, "second id")
        eq(pf:GetSearchStatus(first), 0, "right after submit")
        eq(pf:GetSearchResult(first), nil, "still running")

        pf:AddWall(0.5, 0, 0.5)
        eq(pf:HasWall(0.5, 0, 0.5), true, "walled")
        eq(pf:IsClear(-3, 0, 0.5, 3, 0, 0.5), false, "through the wall")
        eq(pf:IsClear(-3, 0, 0.5, 3, 0, 0.5, {ignorewalls = false}), false, "option off")
        eq(pf:IsClear(-3, 0, 0.5, 3, 0, 0.5, {ignorewalls = true, other = 0}), true, "option on")
        eq(pcall(pf.IsClear, pf, -3, 0, 0.5, 3, 0, 0.5, {ignorewalls = 0}), false, "not a boolean")
        eq(pcall(pf.IsClear, pf, -3, 0, 0.5, 3, 0, 0.5, {true}), false, "not a name")
        pf:RemoveWall(0.5, 0, 0.5)
        eq(pf:HasWall(0.5, 0, 0.5), false, "gone")

        local px, py = pf:GetPathTileIndexFromPoint(-100, 0, 0)
        eq(px, -82, "not clamped") eq(py, 18, "row")
        local nan = 0 / 0
        pf:AddWall(nan, 0, 0)
        eq(pf:HasWall(nan, 0, 0), false, "no wall from a point without a cell")
        eq(pf:IsClear(nan, 0, 0, 1, 0, 1), false, "nor a line")
        nanSearch = pf:SubmitSearch(nan, 0, 0, 1, 0, 1)
        outside = pf:SubmitSearch(14.5, 0, -6, -6, 0, -6)
    )"), "");
    Tick();
    // The outside search began at x = 14.5, which falls in map column 8, one past the last. Having
    // no centre there, its first step repeats the point from the script, while the goal's step is
    // a real tile centre.
    EXPECT_EQ(Run(R"(
        local steps = pf:GetSearchResult(1).steps
        eq(#steps, 1, "one cell") eq(steps[1].x, -4, "its centre") eq(steps[1].y, 0, "y") eq(steps[1].z, -4, "z")
        eq(pf:GetSearchStatus(nanSearch), 2, "a search from no cell fails")
        eq(#pf:GetSearchResult(nanSearch).steps, 0, "empty")
        local out = pf:GetSearchResult(outside).steps
        eq(out[1].x, 14.5, "a cell without a centre reports the script's point")
        eq(out[#out].x, -4, "the goal's centre")
        pf:KillSearch(1)
        eq(pf:GetSearchStatus(1), nil, "killed")
    )"), "");
}

}  // namespace
