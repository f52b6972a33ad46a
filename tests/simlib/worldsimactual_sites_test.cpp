// The WorldSim site methods and map output: a cell's point tables, reserved space, wormholes, the
// cut-off of unreachable land, automata and mazes through the script, the blended map, the tile a
// position shows, and the landmass connections of the encoded map.
#include <cmath>

#include "maplib/boostmap/reachability.h"
#include "maplib/cellularautomaton.h"
#include "maplib/tileflags.h"
#include "simlib/worldsimactual_fixture.h"

namespace worldgentest {
namespace {

// A ring of rooms converted to tiles with every flag clear.
class WorldSimSitesTest : public WorldSimActualTest {
protected:
    // The base set-up must come first because it creates the state that BuildRooms runs in. The
    // flags are cleared after the conversion, which supplies the grid, so a flag found later was
    // set by the test or by the method it calls.
    void SetUp() override {
        WorldSimActualTest::SetUp();
        ASSERT_EQ(BuildRooms(), "");
        ASSERT_EQ(state().Run("WorldSim:ConvertToTileMap(60)"), "");
        TileGrid& flags = *state().object->GetFlags();
        std::fill(flags.Tiles(), flags.Tiles() + flags.CellCount(), Tile{0});
    }
    // Dereferences the look-up without a check, so the name must belong to a node already in the
    // graph.
    MapNode& Node(const char* name) { return *state().object->GetMap().GetNode(name); }
};

// Reserved points disappear from the returned lists, while cut-off points stay and show the
// substitute tile.
TEST_F(WorldSimSitesTest, PointTablesDropReservedPointsAndReportCutOffOnes) {
    const std::vector<Vector2> points = state().object->GetMap().GetPointsForSite("room1");
    ASSERT_GT(points.size(), 3u);
    TileGrid& flags = *state().object->GetFlags();
    // Point coordinates are truncated to find the cell they lie in. The first point is to be
    // reserved and the second cut off.
    const int rx = static_cast<int>(points[0].x), ry = static_cast<int>(points[0].y);
    const int cx = static_cast<int>(points[1].x), cy = static_cast<int>(points[1].y);
    // WithTileFlag returns the changed value and leaves its argument alone, so the result has to
    // be stored back in the grid.
    flags.At(rx, ry) = WithTileFlag(flags.At(rx, ry), kTileFlagReserved, true);
    flags.At(cx, cy) = WithTileFlag(flags.At(cx, cy), kTileFlagCutOff, true);
    // The substitute tile 77.9 is cut to 77, as the check on TILES shows. NONE collects all
    // results for an unknown name in one table, so its length tells how many came back.
    ASSERT_EQ(state().Run(R"lua(
        WorldSim:SetPointsBarrenOrReservedTile(77.9)
        XS, YS, TILES = WorldSim:GetPointsForSite("room1")
        RX, RY, RTILES = WorldSim:GetRandomPointsForSite("room1", 2)
        NONE = { WorldSim:GetPointsForSite("ghost") }
    )lua"),
              "");
    // One point fewer than the site has: the reserved one is missing from all three lists, which
    // stay equally long.
    EXPECT_EQ(state().Eval("return #XS .. ' ' .. #YS .. ' ' .. #TILES"), std::to_string(points.size() - 1) + " " +
                                                                             std::to_string(points.size() - 1) + " " +
                                                                             std::to_string(points.size() - 1));
    // The script gathers everything unusual it meets: the reserved point, the cut-off point with
    // its tile, and any tile besides 77 and the land tile 2. Getting exactly "cut off 77" proves
    // the other two kinds absent.
    EXPECT_EQ(state().Eval(R"lua(
        local out = {}
        for i = 1, #XS do
            if XS[i] == )lua" +
                           std::to_string(rx) + " and YS[i] == " + std::to_string(ry) +
                           R"lua( then out[#out + 1] = "reserved" end
            if XS[i] == )lua" +
                           std::to_string(cx) + " and YS[i] == " + std::to_string(cy) +
                           R"lua( then out[#out + 1] = "cut off " .. TILES[i] end
            if TILES[i] ~= 77 and TILES[i] ~= 2 then out[#out + 1] = "tile " .. TILES[i] end
        end
        return table.concat(out, ",")
    )lua"),
              "cut off 77");
    // Two random points with two tiles give "22". The unknown site gives "30": three tables, the
    // first of them empty.
    EXPECT_EQ(state().Eval("return #RX .. #RTILES .. ' ' .. #NONE .. #NONE[1]"), "22 30");
}

// The tile list runs down y before it moves on in x: 5 goes to (x, y), 0 to (x, y + 1), and the
// two 6s to x + 1. A size of 1 thus covers two cells a side, and the returned position is its low
// corner.
TEST_F(WorldSimSitesTest, ReserveSpaceStampsAFreeSquare) {
    ASSERT_EQ(state().Run("X, Y = WorldSim:ReserveSpace('room1', 1, 0, 0, 0, { 5, 0, 6, 6 })"), "");
    // Stops the test when no space was found, since std::stoi below would throw on "nil".
    ASSERT_EQ(state().Eval("return type(X) .. type(Y)"), "numbernumber");
    const int x = std::stoi(state().Eval("return X")), y = std::stoi(state().Eval("return Y"));
    const TileGrid& tiles = *state().object->GetTileMap();
    EXPECT_EQ(tiles.At(x, y), 5);
    EXPECT_EQ(tiles.At(x, y + 1), kLand) << "a 0 keeps the tile";
    EXPECT_EQ(tiles.At(x + 1, y), 6);
    EXPECT_EQ(tiles.At(x + 1, y + 1), 6);
    EXPECT_EQ(state().Eval("return tostring(WorldSim:IsTileReserved(X + 1, Y + 1))"), "true");

    // Mode 1 takes only the point on the site's own tile: a site moved off its cell has none.
    Node("room2").site->x += 500;
    // A failed search returns nil for both coordinates.
    EXPECT_EQ(state().Eval("local x, y = WorldSim:ReserveSpace('room2', 1, 0, 0, 1) return type(x) .. type(y)"),
              "nilnil");
    // The identical call succeeds once the site is back, so the failure above came from the site's
    // position alone.
    Node("room2").site->x -= 500;
    EXPECT_EQ(state().Eval("local x, y = WorldSim:ReserveSpace('room2', 1, 0, 0, 1) return type(x) .. type(y)"),
              "numbernumber");
    // An unknown name still returns two values, so a script can always unpack a pair.
    EXPECT_EQ(state().Eval("return select('#', WorldSim:ReserveSpace('ghost', 1, 0, 0, 0))"), "2");
}

TEST_F(WorldSimSitesTest, WormholesNeedLandmassesOnTwoSides) {
    // The count 4 and the type of the first value join to "4nil": before landmasses exist the
    // method returns four values, and the first is nil.
    EXPECT_EQ(state().Eval("return select('#', WorldSim:GetWormholesExtra()) .. type(WorldSim:GetWormholesExtra())"),
              "4nil")
        << "no landmasses yet";
    // The connectivity pass builds the landmasses that the wormhole search compares.
    ASSERT_EQ(state().Run("WorldSim:ForceConnectivity(true, false, 2)"), "");
    // With landmasses present the extra search returns four empty tables in place of nil, while
    // GetWormholes still answers nil because both rooms lie on the same landmass.
    EXPECT_EQ(state().Eval(R"lua(
        local ax, ay, bx, by = WorldSim:GetWormholes("room1", "room3")
        local f1, f2, s1, s2 = WorldSim:GetWormholesExtra()
        return table.concat({ type(ax), type(ay), type(bx), type(by), #f1, #f2, #s1, #s2 }, " ")
    )lua"),
              "nil nil nil nil 0 0 0 0")
        << "the ring is one landmass";
    EXPECT_TRUE(log.Contains("[GetWormholesExtra] pushed 0 wormholes"));
    // A search that finds no pair must not leave reservations behind. ASSERT stops at the first
    // marked cell, so a failure is reported once and not for a whole map.
    for (size_t i = 0; i < state().object->GetFlags()->CellCount(); ++i)
        ASSERT_FALSE(HasTileFlag(state().object->GetFlags()->Tiles()[i], kTileFlagReserved)) << "nothing reserved";
}

TEST_F(WorldSimSitesTest, DetectDisconnectCountsLandOutOfReach) {
    EXPECT_EQ(state().Eval("return WorldSim:DetectDisconnect()"), "0") << "no START: nothing cut off";
    const std::vector<Vector2> points = state().object->GetMap().GetPointsForSite("room1");
    ASSERT_EQ(state().Run("WorldSim:AddChild('WORLD', 'START', 2, 1, 1, 1, 1)"), "");
    MapNode& start = Node("START");
    // START joined the graph after the cells were generated, so it borrows the site of room 3 to
    // give the search a place to begin.
    start.site = Node("room3").site;  // the start stands in room 3
    TileGrid& tiles = *state().object->GetTileMap();
    // A ring of impassable tiles cuts one tile of room 1 off.
    const int x = static_cast<int>(points[points.size() / 2].x), y = static_cast<int>(points[points.size() / 2].y);
    // All eight neighbours are blocked, diagonals included, and the centre is skipped.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy) tiles.At(x + dx, y + dy) = kImpassable;
    // The centre is set to land explicitly, so the expected count of 1 does not depend on what the
    // conversion put there.
    tiles.At(x, y) = kLand;
    EXPECT_EQ(state().Eval("return WorldSim:DetectDisconnect()"), "1");
    // A tile out of reach is both turned impassable and flagged. It is no longer land, which is
    // why the second call counts 0.
    EXPECT_EQ(tiles.At(x, y), kImpassable);
    EXPECT_TRUE(HasTileFlag(state().object->GetFlags()->At(x, y), kTileFlagCutOff));
    EXPECT_EQ(state().Eval("return WorldSim:DetectDisconnect()"), "0") << "already cut off";
}

TEST_F(WorldSimSitesTest, AutomataAndMazesPaintTheirCells) {
    const std::vector<Vector2> points = state().object->GetMap().GetPointsForSite("room1");
    // The third argument is the seed mode and the fourth the count. Mode 7 ignores the 1000 and
    // seeds a single candidate, and the fixed random seed makes the choice repeatable.
    ASSERT_EQ(state().Run("math.randomseed(3) WorldSim:RunCA('room1', 0, 7, 1000)"), "")
        << "mode 7 seeds one candidate";
    const TileGrid& tiles = *state().object->GetTileMap();
    int fixed = 0;
    // The room was land, tile 2, before the run, so a 5 at one of its points was painted by the
    // automaton.
    for (const Vector2& p : points) fixed += tiles.At(static_cast<int>(p.x), static_cast<int>(p.y)) == 5;
    EXPECT_EQ(fixed, 1) << "a count is read only with seed mode 0";
    // With seed mode 0 the count is read, and 1000 is enough to reach all candidates.
    ASSERT_EQ(state().Run("WorldSim:RunCA('room1', 0, 0, 1000)"), "");
    // A second automaton on the same node supplies the candidate list. The check for an empty list
    // matters because the loop below would otherwise pass without comparing anything.
    const CellularAutomaton automaton(Node("room1"));
    ASSERT_FALSE(automaton.Candidates().empty());
    for (const Vector2& p : automaton.Candidates())
        EXPECT_EQ(tiles.At(static_cast<int>(p.x), static_cast<int>(p.y)), 5) << "every candidate seeded";

    // RunMaze returns three parallel lists of x, y and key.
    ASSERT_EQ(state().Run("XS, YS, KEYS = WorldSim:RunMaze(4, 0, 11, 12, { 'room1', 'room2' })"), "");
    EXPECT_EQ(state().Eval("return tostring(#XS > 0 and #XS == #YS and #YS == #KEYS and KEYS[1] == 0)"), "true");
    // This maze over a single room yields no values at all, not three empty lists.
    EXPECT_EQ(state().Eval("return select('#', WorldSim:RunMaze(1, 0, 11, 12, { 'room3' }))"), "0");
    // Keys must be nonzero and between -15 and 15, with whole x coordinates. The second half shows
    // that the leading number may be left out and then counts as 8: the random seed is reset
    // before each call, so equal key lists mean equal mazes.
    EXPECT_EQ(state().Eval(R"lua(
        local xs, ys, keys = WorldSim:GetPointsForMetaMaze(4, { "room4" })
        local ok = #xs > 0
        for i = 1, #keys do ok = ok and keys[i] ~= 0 and math.abs(keys[i]) <= 15 and xs[i] == math.floor(xs[i]) end
        local rooms = { "room1", "room2", "room3", "room4" }
        math.randomseed(5)
        local eights = { WorldSim:GetPointsForMetaMaze(rooms) }
        math.randomseed(5)
        local same = { WorldSim:GetPointsForMetaMaze(8, rooms) }
        return tostring(ok and #eights == 3 and table.concat(eights[3], ",") == table.concat(same[3], ","))
    )lua"),
              "true");
}

TEST_F(WorldSimActualTest, BlendedMapsBlurEachTilesValue) {
    // Water at (1, 1), (2, 1) and (0, 3) falls on the row-by-row indices 5, 6 and 12, the places
    // where the expected list has 1.
    SetTiles({"....", ".~~.", "....", "~..."});
    // With kernel size 0 each pass scales by the one weight 1 / sqrt(2 pi sigma^2): 1 for this sigma.
    ASSERT_EQ(state().Run("VALUES, W, H = WorldSim:GenerateBlendedMap(0, 0.3989423, { { 2, 3.5 }, { 99 }, 'x' }, 1)"),
              "");
    // The returned table counts from 0, unlike usual Lua lists: 4 x 4 cells fill 0 to 15, and
    // index 16 is nil.
    EXPECT_EQ(state().Eval("return W .. 'x' .. H .. ' ' .. tostring(VALUES[16]) .. ' ' .. tostring(VALUES[0] ~= nil)"),
              "4x4 nil true");
    const std::string expected = "3.5 3.5 3.5 3.5 3.5 1 1 3.5 3.5 3.5 3.5 3.5 1 3.5 3.5 3.5";
    // Four significant digits hide the small error left by the rounded sigma.
    EXPECT_EQ(state().Eval("local out = {} for i = 0, 15 do out[#out + 1] = string.format('%.4g', VALUES[i]) end "
                           "return table.concat(out, ' ')"),
              expected);
    EXPECT_EQ(state().Eval("local v = WorldSim:GenerateBlendedMap(0, 0.3989423, {}, 2.5) "
                           "return string.format('%.4g %.4g', v[0], v[15])"),
              "2.5 2.5")
        << "no pairs: the default everywhere";
    // Pairs that are not a table give no return values and no script error.
    EXPECT_EQ(state().Eval("return select('#', WorldSim:GenerateBlendedMap(3, 1, 'pairs'))"), "0");
}

TEST_F(WorldSimActualTest, AnImpassableTileShowsTheLargerTileAcrossTheNearEdge) {
    // The map is impassable apart from two cells, so another tile in an answer must come from one
    // of them. Rows are indexed by y first, which makes rows[10][11] the cell at x 11, y 10.
    std::vector<std::string> rows(20, std::string(20, '#'));
    rows[11][11] = ',';  // (11, 11): other land, the largest tile
    rows[10][11] = '.';  // (11, 10)
    SetTiles(rows);
    // Tiles are centred on whole coordinates, so 10.3 + 0.5 = 10.8 gives cell 10 and fraction 0.8.
    // The 3 at (11, 11) wins over the 2 at (11, 10).
    EXPECT_EQ(state().Eval("return WorldSim:GetVisualTileAtPosition(10.3, 10.3)"), std::to_string(kOtherLand))
        << "(10, 10) is impassable and both fractions are 0.8: (11, 11) is examined";
    EXPECT_EQ(state().Eval("return WorldSim:GetVisualTileAtPosition(10.3, 9.9)"), std::to_string(kLand))
        << "fractions 0.8 and 0.4: (11, 10)";
    EXPECT_EQ(state().Eval("return WorldSim:GetVisualTileAtPosition(10.9, 10.9)"), std::to_string(kOtherLand))
        << "centre (11, 11), fractions 0.4: the tile itself";
    // Here both fractions are exactly 0.5, which is not enough to look at a neighbour, so the
    // impassable tile shows itself.
    EXPECT_EQ(state().Eval("return WorldSim:GetVisualTileAtPosition(10.0, 10.0)"), std::to_string(kImpassable));
    EXPECT_EQ(state().Eval("return WorldSim:GetVisualTileAtPosition(-0.7, 0.2)"), std::to_string(kImpassable))
        << "a neighbour off the map shows nothing";
    // A position well outside the map answers with the invalid tile, not the impassable one.
    EXPECT_EQ(state().Eval("return WorldSim:GetVisualTileAtPosition(-3, 5)"), std::to_string(kInvalid));
}

TEST_F(WorldSimActualTest, LinesAndNodeIdsWriteOnlyWhereTheyMay) {
    SetTiles({"....", "....", "....", "...."});
    ASSERT_EQ(state().Run("WorldSim:SetTileNodeId(1, 1, 9) WorldSim:DrawGroundLine(0, 0, 3, 0, 20, true, false) "
                          "WorldSim:DrawGroundLine(0, 1, 0, 3, 20, false, true)"),
              "");
    // The first line covers x 0 to 2 and leaves its end point (3, 0) as land. The second, with its
    // two flags the other way round, changes no tile in column 0.
    EXPECT_EQ(Rows(), "~~~.\n....\n....\n....\n");
    EXPECT_TRUE(HasTileFlag(state().object->GetFlags()->At(1, 0), kTileFlagLineMark));
    ASSERT_EQ(state().Run("WorldSim:CreateNodeIdTileMap({}) WorldSim:SetTileNodeId(1, 1, 65545) "
                          "WorldSim:SetTileNodeId(4, 1, 3)"),
              "");
    // 65545 is 65536 + 9, so the cell keeps the low 16 bits, 9. The write at x 4 lies one past the
    // last column of the four and raises no error.
    EXPECT_EQ(state().object->GetNodeIdMap()->At(1, 1), 9);
}

// The ring with its second room walled off on its own: two landmasses, whose nodes list the
// touching nodes of their own landmass (a walled room lists none and is listed by none).
TEST_F(WorldSimActualTest, TheEncodedMapListsTheLandmassConnections) {
    ASSERT_EQ(BuildRooms(), "");
    // Room2 is walled and loses its links before the connectivity pass. With the links kept it
    // would be joined to the ring's landmass. The connections are the fourth value GetEncodedMap
    // returns.
    ASSERT_EQ(state().Run(R"lua(
        WorldSim:SetNodeType("room2", 5)
        WorldSim:ClearNodeLinks("room2")
        WorldSim:ConvertToTileMap(60)
        WorldSim:ForceConnectivity(false, false, 2)
        _, _, _, CONNECTIONS = WorldSim:GetEncodedMap(true)
    )lua"),
              "");
    // The expected text is built from the native table, whose indices count from 0, so 1 is added
    // to match the Lua lists. The braces keep a row without connections visible as "{}".
    const std::vector<std::vector<uint32_t>> table = LandmassConnectionTable(state().object->GetMap());
    std::string expected;
    for (const std::vector<uint32_t>& row : table) {
        expected += "{";
        for (uint32_t j : row) expected += std::to_string(j + 1) + ",";
        expected += "}";
    }
    EXPECT_EQ(state().Eval(R"lua(
        local out = {}
        for i = 1, #CONNECTIONS do
            out[#out + 1] = "{"
            for _, j in ipairs(CONNECTIONS[i]) do out[#out + 1] = j .. "," end
            out[#out + 1] = "}"
        end
        return table.concat(out)
    )lua"),
              expected);
    EXPECT_EQ(state().object->GetMap().GetLandmasses().size(), 2u);
    EXPECT_EQ(table.size(), 4u);
    // Both sides could agree by being empty, so this makes sure that the first row has something
    // to compare.
    EXPECT_FALSE(table[0].empty());
}

}  // namespace
}  // namespace worldgentest
