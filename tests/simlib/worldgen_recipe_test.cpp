// The sample world recipe (data/scripts/worldgen_main.lua) with the sample's tile groups: what
// the world it makes may hold, and that a seed gives the same world every time.
#include <set>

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
};

// Every tile is impassable or the tile of a painted room (a meadow room's tiles are what its
// noise resolves to), and every painted room has a cell of three points or more.
TEST_F(SampleRecipeTest, TilesComeFromPaintedRoomsWithRealCells) {
    GenState state;
    ASSERT_EQ(state.Run(SampleData(WorldSim::kMainScript)), "");
    WorldSimActual& world = *state.object;
    std::set<Tile> allowed;
    size_t painted = 0;
    for (const auto& [name, node] : world.GetMap().GetNodes()) {
        if (node->IsBlankOrUnpainted() || !node->parent) continue;
        ++painted;
        EXPECT_GE(node->polygon.size(), 3u) << name;
        if (groups.IsNoiseTile(node->tile)) {
            for (int step = 0; step <= 100; ++step) allowed.insert(world.ResolveNoise(node->tile, step / 100.0));
        } else {
            allowed.insert(node->tile);
        }
    }
    EXPECT_GE(painted, 16u) << "four areas of a hub and three rooms at least";
    const TileGrid& tiles = *world.GetTileMap();
    EXPECT_EQ(tiles.Width(), 425);
    EXPECT_EQ(tiles.Height(), 425);
    size_t land = 0;
    for (int y = 0; y < tiles.Height(); ++y)
        for (int x = 0; x < tiles.Width(); ++x) {
            const Tile tile = tiles.At(x, y);
            if (groups.IsImpassableTile(tile)) continue;
            ++land;
            ASSERT_EQ(allowed.count(tile), 1u) << "tile " << tile << " at " << x << ", " << y;
        }
    EXPECT_GT(land, 425u * 425u / 10) << "the rooms cover a good part of the map";
    EXPECT_EQ(asserts.Count(), 0u);
}

// The same seed gives the same bytes on the test's thread and on a run's thread; another seed
// gives another map.
TEST_F(SampleRecipeTest, ASeedGivesTheSameWorldEveryTime) {
    std::string inThread;
    {
        GenState state;
        ASSERT_EQ(state.Run(SampleData(WorldSim::kMainScript)), "");
        inThread = state.object->GetTileMap()->GetStringEncode();
    }
    bool success = false;
    const std::string first = Generate("", &success);
    ASSERT_TRUE(success) << first;
    EXPECT_EQ(ResultTiles(first), inThread);
    gSeed = 8.0;
    const std::string other = Generate();
    EXPECT_NE(ResultTiles(other), inThread);
    EXPECT_FALSE(ResultTiles(other).empty());
}

}  // namespace
}  // namespace worldgentest
