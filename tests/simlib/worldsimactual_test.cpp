// The WorldSim script object's methods, driven from a world-generation state on the test's
// thread: argument readings, the grids, the node-id map and the map's text output.
#include "maplib/tileflags.h"
#include "simlib/worldsimactual_fixture.h"

namespace worldgentest {
namespace {

// These tests run short Lua lines against the WorldSim object and then check the C++ object behind
// it. Run hands back the script's error text, empty on success, and Eval hands back the script's
// result as text, which is why numbers are compared as strings. State carries over from one call
// to the next inside a test, so order matters: rooms are built first, ConvertToTileMap paints the
// grids from them, and the tile, node-id and encoding calls then read those grids. Bad input is
// met in several ways, which the tests keep apart: ignored, answered with a fixed value, asserted
// on, or raised as a script error.
TEST_F(WorldSimActualTest, AddChildReadsKindAndRoadModeOnlyWhenGiven) {
    struct Case {
        const char* call;
        int32_t type, state, roadMode;
    };
    // The eighth argument is the kind and the ninth the road mode. The kind sets both type and
    // ring state: 3 gives type 3 and kRingBlank, while 7 keeps its type but stays kRingInner. 9 is
    // read as if no kind were given, so it falls back to type 0.
    const Case cases[] = {
        {"WorldSim:AddChild('', 'n', 2, 1, 0, 0, 1)", 0, kRingInner, 0},
        {"WorldSim:AddChild('', 'n', 2, 1, 0, 0, 1, 3)", 3, kRingBlank, 0},
        {"WorldSim:AddChild('', 'n', 2, 1, 0, 0, 1, 1, 4)", 1, kRingBlank, 4},
        {"WorldSim:AddChild('', 'n', 2, 1, 0, 0, 1, 9)", 0, kRingInner, 0},
        {"WorldSim:AddChild('', 'n', 2, 1, 0, 0, 1, 7)", 7, kRingInner, 0},
    };
    for (const Case& c : cases) {
        // Each pass adds the same name "n" again with no reset between, so the look-up below must
        // show the latest call's values and not those left by an earlier case.
        ASSERT_EQ(state().Run(c.call), "") << c.call;
        const MapNode* node = state().object->GetMap().GetNode("n");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->type, c.type) << c.call;
        EXPECT_EQ(node->state, c.state) << c.call;
        EXPECT_EQ(node->roadMode, c.roadMode) << c.call;
    }
    // 65538 is 65536 + 2, so a 16-bit tile keeps 2. The four colour parts 1, 0.5, -1 and 2 are
    // clamped to the range 0 to 1, which gives 1, 0.5, 0 and 1.
    ASSERT_EQ(state().Run("WorldSim:AddChild('n', 'child', 65538, 1, 0.5, -1, 2)"), "");
    const MapNode* child = state().object->GetMap().GetNode("child");
    EXPECT_EQ(child->parent, state().object->GetMap().GetNode("n"));
    EXPECT_EQ(child->tile, 2) << "the low 16 bits";
    EXPECT_EQ(child->colour.ToUInt32(), PackedColour(1.0f, 0.5f, 0.0f, 1.0f).ToUInt32());
}

TEST_F(WorldSimActualTest, NamesThatNameNoNodeChangeNothing) {
    ASSERT_EQ(state().Run("WorldSim:AddChild('', 'a', 2, 1, 1, 1, 1)"), "");
    // Unknown names raise no error. GetSiteCentroid must return no values at all: select("#")
    // would count a returned nil as 1, so a nil pair would fail here.
    EXPECT_EQ(state().Run(R"lua(
        WorldSim:SetNodeType("ghost", 3)
        WorldSim:SetSiteFlags("ghost", 2)
        assert(select("#", WorldSim:GetSiteCentroid("ghost")) == 0)
        WorldSim:SetNodeType("a", 3)
        WorldSim:SetSiteFlags("a", 2)
    )lua"),
              "");
    EXPECT_EQ(state().object->GetMap().GetNodes().size(), 1u) << "a look-up never adds a node";
    EXPECT_EQ(state().object->GetMap().GetNode("a")->type, 3);
    EXPECT_EQ(state().object->GetMap().GetNode("a")->siteFlags, 2);
}

TEST_F(WorldSimActualTest, AddLinkAndAddExternalLinkAreTheSame) {
    // Links are made between names that were never added as nodes, and clearing a name without
    // links is no error.
    ASSERT_EQ(state().Run("WorldSim:AddLink('a', 'b') WorldSim:AddExternalLink('b', 'c') WorldSim:ClearNodeLinks('d')"),
              "");
    const std::vector<MapLink> links = state().object->GetMap().GetLinks();
    ASSERT_EQ(links.size(), 2u);
    // The joined names check both links, their order and the order of their ends at once: a to b,
    // then b to c.
    EXPECT_EQ(links[0].a.name + links[0].b.name + links[1].a.name + links[1].b.name, "abbc");
    // "b" is the second end of one link and the first end of the other, so clearing has to match
    // either end to leave none.
    ASSERT_EQ(state().Run("WorldSim:ClearNodeLinks('b')"), "");
    EXPECT_TRUE(state().object->GetMap().GetLinks().empty());
}

TEST_F(WorldSimActualTest, WorldSizeAndConversionSizes) {
    EXPECT_EQ(state().Eval("local w, h = WorldSim:GetWorldSize() return w .. 'x' .. h"), "257x257");
    // The requested side never shrinks the world below its larger side.
    EXPECT_EQ(state().Eval("WorldSim:SetWorldSize(300, 250) WorldSim:ConvertToTileMap(10) "
                           "local w, h = WorldSim:GetWorldSize() return w .. 'x' .. h"),
              "300x300");
    EXPECT_EQ(state().object->GetTileMap()->Width(), 300);
    EXPECT_EQ(state().object->GetFlags()->Height(), 300);
    // The fraction is dropped, so 320.7 gives 320, and a request above the present 300 makes the
    // world grow.
    EXPECT_EQ(
        state().Eval("WorldSim:ConvertToTileMap(320.7) local w, h = WorldSim:GetWorldSize() return w .. 'x' .. h"),
        "320x320");
    // After the reset the reported size is 257 while the tile map is still 320 wide, so code that
    // walks a grid has to use the grid's own width and height.
    EXPECT_EQ(state().Eval("WorldSim:ResetAll() local w, h = WorldSim:GetWorldSize() return w .. 'x' .. h"), "257x257");
    EXPECT_EQ(state().object->GetTileMap()->Width(), 320) << "ResetAll keeps the grids";
}

TEST_F(WorldSimActualTest, TileReadsAndWritesStayInsideTheMap) {
    EXPECT_EQ(state().Eval("return WorldSim:GetTile(0, 0)"), "99") << "no map yet";
    // A write with no map is dropped without an error, to match the read above.
    EXPECT_EQ(state().Run("WorldSim:SetTile(0, 0, 5, 1)"), "");
    SetTiles({"....", "....", "....", "...."});
    EXPECT_EQ(state().Eval("return WorldSim:GetTile(-1, 0)"), "99");
    EXPECT_EQ(state().Eval("return WorldSim:GetTile(4, 0)"), "99");
    // C++ leaves the conversion of a double this large to int undefined, so the value has to be
    // handled before it becomes an index. The script sees it as one more place outside the map.
    EXPECT_EQ(state().Eval("return WorldSim:GetTile(1e300, 0)"), "99");
    EXPECT_EQ(state().Eval("return WorldSim:GetTile(3, 2)"), "2");
    // The reference is held across the SetTile calls below, so it sees the flags change in place.
    // It would not outlast a call that replaced the flag grid.
    const Tile& flags = state().object->GetFlags()->At(1, 1);
    // 65556 is 65536 + 20, so the stored tile is 20. The last argument drives the reserved flag: 3
    // sets it here and 2 clears it below.
    ASSERT_EQ(state().Run("WorldSim:SetTile(1, 1, 65556, 3)"), "");
    EXPECT_EQ(state().Eval("return WorldSim:GetTile(1, 1)"), "20");
    EXPECT_TRUE(HasTileFlag(flags, kTileFlagReserved));
    ASSERT_EQ(state().Run("WorldSim:SetTile(1, 1, 3, 2)"), "");
    EXPECT_FALSE(HasTileFlag(flags, kTileFlagReserved));
    // On a 4 by 4 map the valid rows are 0 to 3, so y = 4 is the first one outside. Both writes
    // are ignored without an error.
    EXPECT_EQ(state().Run("WorldSim:SetTile(-1, 0, 3, 1) WorldSim:SetTile(0, 4, 3, 1)"), "");
}

TEST_F(WorldSimActualTest, SingleTilesTakeTheirLeftNeighbourInsideTheBorder) {
    // Two lone tiles lie inside the border: the "." at column 2 of row 1 and the "~" at column 2
    // of row 4. The "." tiles in both top corners and at the right end of row 4 differ from their
    // neighbours too, but they are on the edge and must stay.
    SetTiles({
        ".~~~~.",
        "~~.~~~",
        "~~~~~~",
        ",,,,,,",
        ",,~,,.",
        ",,,,,,",
    });
    // The result is the number of tiles replaced.
    EXPECT_EQ(state().object->ReplaceSingleNonLandTiles(), 2);
    EXPECT_EQ(Rows(),
              ".~~~~.\n"
              "~~~~~~\n"
              "~~~~~~\n"
              ",,,,,,\n"
              ",,,,,.\n"
              ",,,,,,\n");
}

TEST_F(WorldSimActualTest, NodeIdsNumberTheNamedRoomsSkippingLoopBlanks) {
    ASSERT_EQ(BuildRooms(), "");
    // The leading string is passed over and the table after it is read. Numbers are given out in
    // table order: room1 takes 1, the LOOP_BLANK name uses up no number, so room3 takes 2 and not
    // 3, and "ghost" has no tiles to mark.
    ASSERT_EQ(state().Run("WorldSim:ConvertToTileMap(60) "
                          "WorldSim:CreateNodeIdTileMap('ignored', { 'room1', 'x LOOP_BLANK_SUB', 'room3', 'ghost' })"),
              "");
    const TileGrid& ids = *state().object->GetNodeIdMap();
    const BoostMap& map = state().object->GetMap();
    for (const auto& [name, id] : {std::pair{"room1", 1}, std::pair{"room3", 2}}) {
        const std::vector<Vector2> points = map.GetPointsForSite(name);
        // Without this check a room with no points would pass, since the loop below would have
        // nothing to compare.
        ASSERT_FALSE(points.empty()) << name;
        for (const Vector2& p : points) EXPECT_EQ(ids.At(static_cast<int>(p.x), static_cast<int>(p.y)), id) << name;
    }
    // Counting the cells that are not 0 shows that nothing outside the two rooms was numbered.
    // Were a cell shared by both rooms, the sum would come out too high.
    size_t numbered = 0;
    for (int y = 0; y < ids.Height(); ++y)
        for (int x = 0; x < ids.Width(); ++x) numbered += ids.At(x, y) != 0;
    EXPECT_EQ(numbered, map.GetPointsForSite("room1").size() + map.GetPointsForSite("room3").size());
    ASSERT_EQ(state().Run("WorldSim:CreateNodeIdTileMap(5)"), "");
    EXPECT_EQ(state().object->GetNodeIdMap()->At(0, 0), 0) << "no table: an empty map";
}

TEST_F(WorldSimActualTest, EncodedMapGivesFiveResultsOnceThereIsATileMap) {
    // select counts the results, while the concatenation keeps just the first one, so "1|" means a
    // single empty string.
    EXPECT_EQ(state().Eval("return select('#', WorldSim:GetEncodedMap(false)) .. '|' .. WorldSim:GetEncodedMap(false)"),
              "1|");
    // 1 counts as true in Lua, but the argument must be a real boolean, so the call ends in a
    // script error.
    EXPECT_NE(state().Run("WorldSim:GetEncodedMap(1)").find("boolean expected"), std::string::npos);
    ASSERT_EQ(BuildRooms(), "");
    // RESULTS is a global because a local would be gone when this chunk ends, and the Eval calls
    // below are chunks of their own.
    ASSERT_EQ(state().Run(R"lua(
        WorldSim:ConvertToTileMap(40)
        WorldSim:CreateNodeIdTileMap({ "room1", "room2" })
        RESULTS = { WorldSim:GetEncodedMap(true) }
    )lua"),
              "");
    // Five results, of which the fourth is a table with no entries.
    EXPECT_EQ(state().Eval("return #RESULTS .. type(RESULTS[4]) .. #RESULTS[4]"), "5table0");
    EXPECT_EQ(state().Eval("return RESULTS[1]"), state().object->GetTileMap()->GetStringEncode());
    EXPECT_EQ(state().Eval("return RESULTS[2]"), state().object->GetFlags()->GetStringEncode());
    EXPECT_EQ(state().Eval("return RESULTS[5]"), state().object->GetNodeIdMap()->GetStringEncode());
    const TileGrid& tiles = *state().object->GetTileMap();
    // The third result is decoded into a grid of the tile map's size, so that it can be compared
    // cell by cell.
    TileGrid mask(tiles.Width(), tiles.Height());
    mask.SetFromString(state().Eval("return RESULTS[3]"));
    int land = 0;
    for (int y = 0; y < tiles.Height(); ++y)
        for (int x = 0; x < tiles.Width(); ++x) {
            const bool landOrWater = groups.IsLandTile(tiles.At(x, y)) || groups.IsOceanTile(tiles.At(x, y));
            // The two values differ in the top bit alone: 0xFFFF marks a land or ocean tile and
            // 0x7FFF any other.
            EXPECT_EQ(mask.At(x, y), landOrWater ? 0xFFFF : 0x7FFF);
            land += landOrWater;
        }
    // A map without a land or ocean tile would leave the 0xFFFF case untested.
    EXPECT_GT(land, 0);
}

TEST_F(WorldSimActualTest, NoiseTilesResolveThroughTheScriptFunction) {
    // The group spans 10 to 10, so tile 10 is its one member, and the noise role makes the
    // conversion treat that tile as noise.
    const uint32_t noise = groups.AddTileGroup(0);
    groups.SetValidTileRange(noise, 10, 10);
    groups.SetRoleGroup(TileRole::Noise, noise);
    ASSERT_EQ(BuildRooms(10), "");
    // Without a function the noise tile is painted as it is.
    ASSERT_EQ(state().Run("WorldSim:ConvertToTileMap(40)"), "");
    // The tile map is fetched anew on each call, because conversions run between the counts.
    auto count = [&](Tile tile) {
        const TileGrid& tiles = *state().object->GetTileMap();
        int n = 0;
        for (int i = 0; i < tiles.Width() * tiles.Height(); ++i) n += tiles.Tiles()[i] == tile;
        return n;
    };
    const int noiseTiles = count(10);
    ASSERT_GT(noiseTiles, 0);
    // The returned 65539 is cut to 16 bits, which gives tile 3. An assert that fails inside the
    // function would not show up in Run's result, since errors there are logged; it would show as
    // tiles left at 10.
    ASSERT_EQ(state().Run("CALLS = 0 WorldSim:SetResolveNoiseFunction(function(tile, n) "
                          "CALLS = CALLS + 1 assert(tile == 10 and n >= 0 and n <= 1) return 65536 + 3 end) "
                          "WorldSim:ConvertToTileMap(40)"),
              "");
    EXPECT_EQ(count(10), 0);
    // One call is made for each point of room2, not one for the whole room.
    EXPECT_EQ(state().Eval("return CALLS"), std::to_string(state().object->GetMap().GetPointsForSite("room2").size()));
    // A failing function is reported and leaves the noise tile.
    ASSERT_EQ(state().Run("WorldSim:SetResolveNoiseFunction(function() error('no noise today') end) "
                          "WorldSim:ConvertToTileMap(40)"),
              "");
    // The count is back to the first one, although the conversion before had removed every 10:
    // each conversion paints from the rooms and not over the last result.
    EXPECT_EQ(count(10), noiseTiles);
    EXPECT_TRUE(log.Contains("no noise today"));
    // Anything but a function is refused once and leaves none.
    ASSERT_EQ(state().Run("WorldSim:SetResolveNoiseFunction(5)"), "");
    // The refusal is an assertion and not a script error, so Run still came back empty.
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_FALSE(state().object->HasResolveNoiseFunction());
}

TEST_F(WorldSimActualTest, MethodsCheckTheirObjectAndStrictArguments) {
    // With a dot in place of the colon, 5 lands where the object belongs, and the object check
    // names the type it found.
    EXPECT_NE(state().Run("WorldSim.GetTile(5, 1, 1)").find("WorldSimActual expected, got number"), std::string::npos);
    EXPECT_NE(state().Run("WorldSimActual.GetWorldSize({})").find("WorldSimActual expected, got table"),
              std::string::npos);
    // "%(" matches a plain bracket, so the class name is pinned and whatever is printed after the
    // bracket is left open.
    EXPECT_EQ(state().Eval("return tostring(tostring(WorldSim):match('^WorldSimActual %(') ~= nil)"), "true");
    // With no __call on the class table, a script cannot make an object by calling WorldSimActual.
    EXPECT_EQ(state().Eval("return getmetatable(WorldSimActual) and getmetatable(WorldSimActual).__call"), "nil");
}

TEST_F(WorldSimActualTest, SaveStringMethodsBuildOneText) {
    // The number is appended as text, so the buffer reads "a,12," before the last comma goes. The
    // comma after "a" stays.
    EXPECT_EQ(state().Eval(R"lua(
        WorldSim:InitSaveString()
        WorldSim:AppendSaveString("a,")
        WorldSim:AppendSaveString(12)
        WorldSim:AppendSaveString(",")
        WorldSim:RemoveLastCommaSaveString()
        return WorldSim:GetSaveString(false)
    )lua"),
              "a,12");
    EXPECT_EQ(state().Eval("return WorldSim:GetSaveString(false)"), "") << "the buffer went with the text";
    // Finalizing drops the buffer even though nobody has read its text.
    EXPECT_EQ(state().Run("WorldSim:InitSaveString() WorldSim:AppendSaveString('x') WorldSim:FinalizeSaveString()"),
              "");
    EXPECT_FALSE(state().object->GetSaveData().HasBuffer());
}

TEST_F(WorldSimActualTest, LuaPrintLogsTheText) {
    ASSERT_EQ(state().Run("WorldSim:LuaPrint('hello from the recipe')"), "");
    bool found = false;
    // Text, level and channel have to match on the same line; other lines may be logged around it.
    for (const testsupport::CapturedLine& line : log.Lines())
        found = found || (line.text == "hello from the recipe" && line.level == LOG_LEVEL_INFO &&
                          line.channels == LOG_CHANNEL_LIFETIME);
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace worldgentest
