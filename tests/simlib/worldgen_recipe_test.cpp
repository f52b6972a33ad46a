// The sample world recipe (data/scripts/worldgen_main.lua) with the sample's tile groups: what
// the world it makes may hold, and that a seed gives the same world every time.
#include <cmath>
#include <set>
#include <vector>

#include "simlib/worldgen_fixture.h"

namespace worldgentest {
namespace {

class SampleRecipeTest : public WorldGenFixture {
protected:
    void SetUp() override {
        WorldGenFixture::SetUp();
        UseSampleTileGroups();
        WriteRecipe(SampleData(WorldSim::kMainScript));
    }

    // The map's tiles as the result text holds them.
    static std::string ResultTiles(const std::string& text) {
        lua_State* L = luaL_newstate();
        InstallLuaRuntimeChanges(L);
        std::string tiles;
        if (LoadLuaSaveData(L, text.data(), text.size(), "=result") == 0 && lua_pcall(L, 0, 1, 0) == 0 &&
            lua_istable(L, -1)) {
            lua_getfield(L, -1, "map");
            if (lua_istable(L, -1)) {
                lua_getfield(L, -1, "tiles");
                tiles = LuaValueText(L, -1);
            }
        }
        lua_close(L);
        return tiles;
    }
    // The roads the result text hands the game: each a flat list of ground points x, z.
    static std::vector<std::vector<float>> ResultRoads(const std::string& text) {
        lua_State* L = luaL_newstate();
        InstallLuaRuntimeChanges(L);
        std::vector<std::vector<float>> roads;
        if (LoadLuaSaveData(L, text.data(), text.size(), "=result") == 0 && lua_pcall(L, 0, 1, 0) == 0 &&
            lua_istable(L, -1)) {
            lua_getfield(L, -1, "map");
            lua_getfield(L, -1, "roads");
            for (int i = 1; lua_istable(L, -1) && i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
                lua_rawgeti(L, -1, i);
                std::vector<float>& road = roads.emplace_back();
                for (int k = 1; k <= static_cast<int>(lua_objlen(L, -1)); ++k) {
                    lua_rawgeti(L, -1, k);
                    road.push_back(static_cast<float>(lua_tonumber(L, -1)));
                    lua_pop(L, 1);
                }
                lua_pop(L, 1);
            }
        }
        lua_close(L);
        return roads;
    }
};

// The recipe runs every pass of the generator; every painted room has a cell of three points or
// more, and every tile is impassable, land (rooms, lines, roads, the automaton and the maze
// paint only land; a meadow's noise resolves to land) or the sea flooded along the shores.
TEST_F(SampleRecipeTest, EveryPassRunsAndLeavesLandAndWalls) {
    GenState state;
    ASSERT_EQ(state.Run(SampleData(WorldSim::kMainScript)), "");
    WorldSimActual& world = *state.object;
    size_t painted = 0;
    for (const auto& [name, node] : world.GetMap().GetNodes()) {
        if (node->IsBlankOrUnpainted() || !node->parent) continue;
        ++painted;
        EXPECT_GE(node->polygon.size(), 3u) << name;
    }
    EXPECT_GE(painted, 17u) << "four areas of a hub and three rooms at least, and the start";
    const TileGrid& tiles = *world.GetTileMap();
    EXPECT_EQ(tiles.Width(), 425);
    EXPECT_EQ(tiles.Height(), 425);
    size_t land = 0;
    for (int y = 0; y < tiles.Height(); ++y)
        for (int x = 0; x < tiles.Width(); ++x) {
            const Tile tile = tiles.At(x, y);
            if (groups.IsImpassableTile(tile)) continue;
            ++land;
            ASSERT_TRUE(groups.IsLandTile(tile) || groups.IsOceanTile(tile)) << "tile " << tile << " at " << x << ", " << y;
        }
    EXPECT_GT(land, 425u * 425u / 10) << "the rooms cover a good part of the map";
    for (const char* line :
         {"[WorldSimActual::SeparateIslands] complete", "[WorldSimActual::ForceConnectivity] complete",
          "[WorldSimActual::DrawRoads] complete", "[GetWormholesExtra] pushed", "[WorldSimActual::CreateNodeIdTileMap]",
          "[ReplaceSingleNonLandTiles] Replaced", "maze dead ends"})
        EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_FALSE(world.GetMap().GetLandmasses().empty());
    EXPECT_FALSE(world.GetMap().GetRoads(false).empty());
    EXPECT_NE(world.GetNodeIdMap(), nullptr);
    EXPECT_EQ(asserts.Count(), 0u);
}

// The same seed gives the same bytes on the test's thread (the clock's seed) and on a run's
// thread (the same seed in the parameters, which stands in for the clock's); another seed gives
// another map.
TEST_F(SampleRecipeTest, ASeedGivesTheSameWorldEveryTime) {
    std::string inThread;
    {
        GenState state;
        ASSERT_EQ(state.Run(SampleData(WorldSim::kMainScript)), "");
        inThread = state.object->GetTileMap()->GetStringEncode();
    }
    gSeed = 8.0;
    bool success = false;
    const std::string first = Generate("seed=7", &success);
    ASSERT_TRUE(success) << first;
    EXPECT_EQ(ResultTiles(first), inThread);
    const std::string other = Generate();
    EXPECT_NE(ResultTiles(other), inThread);
    EXPECT_FALSE(ResultTiles(other).empty());
}

// The roads the game draws come with the world: each two points or more, every coordinate a
// number, none repeating the point before it (which would leave the road without a direction
// there), and the roads pass over the map (64 tiles of four world units round the origin), though
// their ends may lie beyond it where a cell's border does.
TEST_F(SampleRecipeTest, TheWorldsRoadsComeWithIt) {
    bool success = false;
    const std::vector<std::vector<float>> roads = ResultRoads(Generate("seed=3 size=64", &success));
    ASSERT_TRUE(success);
    ASSERT_FALSE(roads.empty());
    size_t onTheMap = 0;
    for (const std::vector<float>& road : roads) {
        ASSERT_GE(road.size(), 4u);
        ASSERT_EQ(road.size() % 2, 0u);
        for (size_t i = 0; i < road.size(); i += 2) {
            ASSERT_TRUE(std::isfinite(road[i]) && std::isfinite(road[i + 1])) << i;
            if (std::fabs(road[i]) < 128 && std::fabs(road[i + 1]) < 128) ++onTheMap;
            if (i >= 2) {
                EXPECT_FALSE(road[i] == road[i - 2] && road[i + 1] == road[i - 1]) << i;
            }
        }
    }
    EXPECT_GT(onTheMap, 0u);
}

}  // namespace
}  // namespace worldgentest
