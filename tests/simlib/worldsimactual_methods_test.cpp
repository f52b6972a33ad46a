// The WorldSim methods over the graph and the grids: reservations, strict arguments, roads, names
// that name nothing, the validate-ground-tile function, the session identifier, and the guard
// that keeps a script callback from pulling the graph or a grid from under the pass that called it.
#include "maplib/roadbuilder.h"
#include "maplib/tileflags.h"
#include "simlib/networkservice.h"
#include "simlib/worldsimactual_fixture.h"

namespace worldgentest {
namespace {

// Cells outside the flag grid answer as already reserved and refuse a new reservation, so a script
// that looks for free tiles stops at the map's edge without a bounds check of its own.
TEST_F(WorldSimActualTest, TileReservationsStayInsideTheFlags) {
    // The two answers are joined into one string: the reservation fails with "false", and the
    // query still reports "true" because a position without a grid counts as taken.
    EXPECT_EQ(state().Eval("return tostring(WorldSim:ReserveTile(1, 1)) .. tostring(WorldSim:IsTileReserved(1, 1))"),
              "falsetrue")
        << "no grids yet";
    // SetTiles goes through ConvertToTileMap, which also gives the object the flag grid that the
    // calls below work on.
    SetTiles({"....", "....", "....", "...."});
    // All 4 x 4 = 16 flag cells start at zero, so the exact value compared at the end can hold the
    // reservation and nothing else.
    std::fill(state().object->GetFlags()->Tiles(), state().object->GetFlags()->Tiles() + 16, Tile{0});
    EXPECT_EQ(state().Eval("return tostring(WorldSim:IsTileReserved(-1, 0))"), "true");
    EXPECT_EQ(state().Eval("return tostring(WorldSim:ReserveTile(-1, 0))"), "false");
    EXPECT_EQ(state().Eval("return tostring(WorldSim:IsTileReserved(2, 1))"), "false");
    // Lua evaluates the two calls from left to right: the first takes the tile and returns true,
    // the second finds it taken and returns false.
    EXPECT_EQ(state().Eval("return tostring(WorldSim:ReserveTile(2, 1)) .. tostring(WorldSim:ReserveTile(2, 1))"),
              "truefalse");
    EXPECT_EQ(state().Eval("return tostring(WorldSim:IsTileReserved(2, 1))"), "true");
    // The reservation flag is stored shifted up by 8 bits, so the low eight bits of the cell must
    // still be zero after the call.
    EXPECT_EQ(state().object->GetFlags()->At(2, 1), Tile{kTileFlagReserved << 8});
}

TEST_F(WorldSimActualTest, NoOpsAnswerNothingAndChangeNothing) {
    ASSERT_EQ(BuildRooms(), "");
    const size_t nodes = state().object->GetMap().GetNodes().size();
    // select('#', ...) counts returned values, which tells returning nothing from returning nil.
    // The two counts of 0 join to "00".
    EXPECT_EQ(state().Eval("return select('#', WorldSim:AddEdgePoints('room1', 1, 2)) .. "
                           "select('#', WorldSim:SetImpassibleTileType(7))"),
              "00");
    // The script passed 7 while the fixture's impassable tile is 1, so this comparison would fail
    // if the call took effect.
    EXPECT_EQ(state().object->GetMap().GetImpassableTile(), kImpassable);
    EXPECT_EQ(state().object->GetMap().GetNodes().size(), nodes);
}

TEST_F(WorldSimActualTest, StrictArgumentsRaiseAndChangeNothing) {
    ASSERT_EQ(BuildRooms(), "");
    // The grids exist before the bad calls run, so a refusal comes from the argument check and not
    // from a lack of tiles.
    ASSERT_EQ(state().Run("WorldSim:ConvertToTileMap(40)"), "");
    // Each call has an argument of the wrong type or lacks one: a number for a boolean, a word for
    // a number, a nested 'stone' among tile numbers, or no argument at all. The remaining
    // arguments are well formed.
    const char* calls[] = {
        "WorldSim:ForceConnectivity(1, true, 2)",
        "WorldSim:ForceConnectivity(true, true, 'road')",
        "WorldSim:DrawRoads(nil, 2)",
        "WorldSim:DrawRoads(true, {})",
        "WorldSim:SetRoadParameters('eight', 1, 2, 3, 4, 5)",
        "WorldSim:GetRoad(0, 1)",
        "WorldSim:GetPointsForMetaMaze('big', { 'room1' })",
        "WorldSim:ReserveSpace('room1', 2, 0, 0, 0, { 5, 'stone' })",
        "WorldSim:GetEncodedMap()",
    };
    const std::string tiles = state().object->GetTileMap()->GetStringEncode();
    // Lua words a type error as "number expected, got string", so this fragment matches whichever
    // type the call wanted. The call's text is printed on failure to identify the entry.
    for (const char* call : calls) EXPECT_NE(state().Run(call).find("expected, got"), std::string::npos) << call;
    // Comparing inside EXPECT_TRUE keeps two whole encoded maps out of the failure output.
    EXPECT_TRUE(state().object->GetTileMap()->GetStringEncode() == tiles);
    EXPECT_TRUE(state().object->GetMap().GetLandmasses().empty());
    EXPECT_EQ(state().object->GetRoadParameters().iterations, 0);
    // These passes log under their own names, so a missing prefix shows that the arguments were
    // checked before any work was reported.
    EXPECT_FALSE(log.Contains("[WorldSimActual::ForceConnectivity]"));
    EXPECT_FALSE(log.Contains("[WorldSimActual::DrawRoads]"));
}

TEST_F(WorldSimActualTest, RoadsAreReadBackByIndexWithRoadZeroForTheRest) {
    // The string is the count 0, the second result 1, and two empty lists. A script can therefore
    // take the length of the lists without testing for nil.
    EXPECT_EQ(state().Eval("local n, one, xs, ys = WorldSim:GetRoad(3, true) return n .. one .. #xs .. #ys"), "0100")
        << "no roads: empty tables";
    ASSERT_EQ(BuildRooms(), "");
    // Each road is flattened to "x,x/y,y" so that whole roads compare as strings. With COUNT at 1,
    // index 1 is one past the end and -1 is below the start, and both fall back to road 0.
    ASSERT_EQ(state().Run(R"lua(
        COUNT = WorldSim:GetRoad(0, true)
        local function road(i) local _, _, xs, ys = WorldSim:GetRoad(i, true) return table.concat(xs, ",") .. "/" .. table.concat(ys, ",") end
        FIRST, AT_COUNT, NEGATIVE, LAST = road(0), road(COUNT), road(-1), road(COUNT - 1)
    )lua"),
              "");
    EXPECT_EQ(state().Eval("return COUNT"), "1") << "the ring's link roads join into one";
    EXPECT_EQ(state().Eval("return tostring(AT_COUNT == FIRST and NEGATIVE == FIRST)"), "true");
    // This is the length of the joined string: a road without points would give just "/", which
    // has length 1.
    EXPECT_EQ(state().Eval("return tostring(#FIRST > 1)"), "true");
    // The six parameters are all different, so a value stored in the wrong field shows up below:
    // iterations takes the first, 6, and maxEdge the fifth, 4.
    ASSERT_EQ(state().Run("WorldSim:SetRoadParameters(6, 1, 2, 3, 4, 5) WorldSim:ConvertToTileMap(40) "
                          "WorldSim:DrawRoads(true, 7)"),
              "");
    const WorldSimRoadParameters& road = state().object->GetRoadParameters();
    EXPECT_EQ(road.iterations, 6);
    EXPECT_EQ(road.widths.maxEdge, 4.0f);
    const TileGrid& flags = *state().object->GetFlags();
    int crossed = 0;
    // The flag is masked out because a cell may carry other bits as well. Each comparison adds 1
    // or 0 to the count.
    for (int i = 0; i < flags.Width() * flags.Height(); ++i)
        crossed += (flags.Tiles()[i] & RoadBuilder::kRoadFlag) != 0;
    EXPECT_GT(crossed, 0) << "the road marks the cells it crosses";
}

TEST_F(WorldSimActualTest, NamesThatNameNoNodeAnswerEmpty) {
    ASSERT_EQ(BuildRooms(), "");
    ASSERT_EQ(state().Run("WorldSim:ConvertToTileMap(40)"), "");
    const std::string tiles = state().object->GetTileMap()->GetStringEncode();
    const size_t nodes = state().object->GetMap().GetNodes().size();
    // Unknown names answer in the form each method uses for its results: nothing from GetSite, two
    // empty lists from GetSitePolygon, false from PointInSite and 0 for the area. The real but
    // childless room1 gives no values, just like the unknown name.
    EXPECT_EQ(state().Eval(R"lua(
        local xs, ys = WorldSim:GetSitePolygon("ghost")
        return table.concat({ select("#", WorldSim:GetSite("ghost")), #xs, #ys, tostring(WorldSim:PointInSite("ghost", 1, 1)),
            WorldSim:GetSiteArea("ghost"), select("#", WorldSim:GetChildrenForSite("ghost")),
            select("#", WorldSim:GetChildrenForSite("room1")),
            select("#", WorldSim:RunMaze(1, 0, 5, 6, { "ghost" })), select("#", WorldSim:GetPointsForMetaMaze({})) }, " ")
    )lua"),
              "0 0 0 false 0 0 0 0 0");
    // These methods would write tiles or node state. With an unknown name they must finish without
    // a script error and leave the tile map as it was.
    ASSERT_EQ(state().Run("WorldSim:RunCA('ghost', 3, 0, 5) WorldSim:DrawCellLine('ghost', 'room1', 1, 5, true, false) "
                          "WorldSim:ForceDisconectedCells('ghost')"),
              "");
    EXPECT_TRUE(state().object->GetTileMap()->GetStringEncode() == tiles);
    EXPECT_EQ(state().object->GetMap().GetNodes().size(), nodes) << "a look-up never adds a node";
    // The same look-ups with real names give real answers, so the empty results above come from
    // the name. The children keep the order in which they were added, and a Voronoi cell is
    // convex, so its centroid lies inside it.
    EXPECT_EQ(state().Eval(R"lua(
        local x, y = WorldSim:GetSite("room1")
        local cx, cy = WorldSim:GetSiteCentroid("room1")
        local px, py = WorldSim:GetSitePolygon("room1")
        return table.concat(WorldSim:GetChildrenForSite("WORLD"), ",") .. " " .. tostring(WorldSim:PointInSite("room1", cx, cy))
            .. " " .. tostring(#px >= 3 and #px == #py) .. " " .. tostring(WorldSim:GetSiteArea("room1") > 0)
    )lua"),
              "room1,room2,room3,room4 true true true");
    ASSERT_EQ(state().Run("WorldSim:ForceDisconectedCells('room1')"), "");
    EXPECT_EQ(state().object->GetMap().GetNode("room1")->forceDisconnected, 1);
}

// room2 is walled: the islands pass asks the scripts for its ground tile before each wall, and the
// connectivity pass for the tiles of the lines it draws.
TEST_F(WorldSimActualTest, TheValidateGroundTileFunctionIsAskedByThePasses) {
    // Tile 3 belongs to room2 alone, the other rooms having tile 2, so a question about tile 3 can
    // be traced to that room.
    ASSERT_EQ(BuildRooms(kOtherLand), "");
    ASSERT_EQ(state().Run("WorldSim:SetNodeType('room2', 5) WorldSim:ConvertToTileMap(60)"), "");
    // ASKED counts the questions per tile and the function returns each tile unchanged.
    // AFTER_ISLANDS is copied before ForceConnectivity runs, so questions from the second pass
    // cannot be credited to the first.
    ASSERT_EQ(state().Run(R"lua(
        ASKED = {}
        WorldSim:SetValidateGroundTileFunction(function(tile) ASKED[tile] = (ASKED[tile] or 0) + 1 return tile end)
        WorldSim:SeparateIslands()
        AFTER_ISLANDS = ASKED[3] or 0
        WorldSim:ForceConnectivity(true, true, 2)
    )lua"),
              "");
    EXPECT_NE(state().Eval("return AFTER_ISLANDS"), "0");
    EXPECT_NE(state().Eval("return ASKED[2]"), "nil") << "the connecting lines ask for the first room's tile";
    EXPECT_TRUE(log.Contains("[WorldSimActual::SeparateIslands] complete"));
    EXPECT_TRUE(log.Contains("[WorldSimActual::ForceConnectivity] complete"));
    EXPECT_EQ(state().object->GetMap().GetLandmasses().size(), 1u) << "linked siblings in a ring";

    // An error inside the function reaches the log and does not leave the pass, so Run still
    // returns an empty string.
    ASSERT_EQ(state().Run("WorldSim:SetValidateGroundTileFunction(function() error('no ground here') end) "
                          "WorldSim:SeparateIslands()"),
              "");
    EXPECT_TRUE(log.Contains("no ground here"));
    // A value that is no function raises no script error either, but the function set before it is
    // dropped.
    ASSERT_EQ(state().Run("WorldSim:SetValidateGroundTileFunction('ground')"), "");
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_FALSE(state().object->HasValidateGroundTileFunction());
}

// A callback that calls a method which would free or replace what the running pass holds gets a
// script error (reported like any error of the callback); the pass runs to its end.
TEST_F(WorldSimActualTest, CallbacksCannotRebuildWhatTheirPassHolds) {
    // setUp registers a function that makes one forbidden call, and run starts a pass that asks
    // that function. The passes differ because conversion asks for noise tiles while the other two
    // ask for ground tiles.
    struct Case {
        const char* what;
        const char* setUp;
        const char* run;
    } cases[] = {
        {"a resolve-noise function converting again",
         "WorldSim:SetResolveNoiseFunction(function(t) WorldSim:ConvertToTileMap(40) return t end)",
         "WorldSim:ConvertToTileMap(40)"},
        {"a resolve-noise function resetting the graph",
         "WorldSim:SetResolveNoiseFunction(function(t) WorldSim:ResetAll() return t end)",
         "WorldSim:ConvertToTileMap(40)"},
        {"the islands pass's function resetting the graph",
         "WorldSim:SetValidateGroundTileFunction(function(t) WorldSim:ResetAll() return t end)",
         "WorldSim:SeparateIslands()"},
        {"the connectivity pass's function adding a link",
         "WorldSim:SetValidateGroundTileFunction(function(t) WorldSim:AddLink('room1', 'far') return t end)",
         "WorldSim:ForceConnectivity(true, false, 2)"},
        {"a function running an automaton",
         "WorldSim:SetValidateGroundTileFunction(function(t) WorldSim:RunCA('room1', 2, 1, 0) return t end)",
         "WorldSim:ForceConnectivity(true, false, 2)"},
    };
    // Tile 10 becomes a noise tile, and BuildRooms(10) gives it to room2. Without this group the
    // conversion would have nothing to resolve and the first two cases would not reach their
    // callback.
    const uint32_t noise = groups.AddTileGroup(0);
    groups.SetValidTileRange(noise, 10, 10);
    groups.SetRoleGroup(TileRole::Noise, noise);
    for (const Case& c : cases) {
        // A new state and an empty log for each case keep an earlier callback or an earlier
        // refusal message from satisfying the checks.
        gen = std::make_unique<GenState>();
        log.Clear();
        ASSERT_EQ(BuildRooms(10), "") << c.what;
        // The first conversion runs before the callback is registered, so the grids exist by then.
        // Walling room3 gives the later passes walls to ask about.
        ASSERT_EQ(state().Run("WorldSim:ConvertToTileMap(40) WorldSim:SetNodeType('room3', 5)"), "") << c.what;
        // The node's address and the map's width are noted before the pass. Finding both unchanged
        // afterwards shows that neither graph nor grid was replaced under it.
        const MapNode* room = state().object->GetMap().GetNode("room1");
        const int width = state().object->GetTileMap()->Width();
        ASSERT_EQ(state().Run(c.setUp), "") << c.what;
        EXPECT_EQ(state().Run(c.run), "") << c.what;
        EXPECT_TRUE(log.Contains("cannot run inside a resolve-noise or validate-ground-tile function")) << c.what;
        EXPECT_EQ(state().object->GetMap().GetNode("room1"), room) << c.what;
        EXPECT_EQ(state().object->GetTileMap()->Width(), width) << c.what;
        // The callback ended in an error, and the mark must be lifted on that path too, or later
        // calls from ordinary script would be refused.
        EXPECT_FALSE(state().object->IsInCallback()) << c.what;
        // Just the result of FindVertex matters here. The name "far" appears in the AddLink case
        // alone, and a refused link must not leave a vertex behind.
        uint32_t far;
        EXPECT_FALSE(state().object->GetMap().FindVertex("far", far)) << c.what;
    }
    // Reads and single-tile writes stay allowed inside a callback.
    ASSERT_EQ(state().Run("WorldSim:SetResolveNoiseFunction(function(t) local w = WorldSim:GetWorldSize() "
                          "WorldSim:SetTile(0, 0, WorldSim:GetTile(1, 1), 0) return 2 end) "
                          "WorldSim:ConvertToTileMap(40)"),
              "");
    // This counts over the whole test: the refused calls are reported through the log and raise no
    // assert.
    EXPECT_EQ(asserts.Count(), 0u);
}

// Returns a fixed identifier, so the script's answer can be compared exactly.
class FakeNetwork : public NetworkService {
public:
    std::string MakeSessionIdentifier() const override { return "00C0FFEE00C0FFEE"; }
};

TEST_F(WorldSimActualTest, SessionIdentifiersComeFromTheNetworkManager) {
    // The brackets make an empty answer visible. Concatenating nil would be a script error, so the
    // result without a network service is an empty string.
    EXPECT_EQ(state().Eval("return '[' .. WorldSim:GenerateSessionIdentifier() .. ']'"), "[]");
    // Declared before the state that keeps a pointer to it, so it is destroyed after that state.
    FakeNetwork network;
    GenState networked("", "", &network);
    EXPECT_EQ(networked.Eval("return WorldSim:GenerateSessionIdentifier()"), "00C0FFEE00C0FFEE");
}

}  // namespace
}  // namespace worldgentest
