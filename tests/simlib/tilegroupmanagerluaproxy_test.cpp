// The script object "TileGroupManager": what its scripts configure reaches the installed manager,
// and a state given the object before any manager is installed is reported, since its scripts'
// groups would be lost.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "maplib/tilegroupmanager.h"
#include "support/test_support.h"
#include "support/tile_groups.h"

namespace {

std::string RunChunk(lua_State* L, const char* code) {
    const std::string error = luaL_dostring(L, code) != 0 ? lua_tostring(L, -1) : "";
    lua_settop(L, 0);
    return error;
}

TEST(TileGroupManagerScript, ConfiguresTheInstalledManagerAndReportsItsAbsence) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    lua_State* early = luaL_newstate();
    TileGroupManager::RegisterLuaGlobal(early);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("Tile group manager not yet instantiated!"));
    lua_close(early);

    testsupport::InstalledTileGroups groups;
    lua_State* L = luaL_newstate();
    TileGroupManager::RegisterLuaGlobal(L);
    EXPECT_EQ(asserts.Count(), 1u) << "with a manager nothing is reported";
    EXPECT_EQ(RunChunk(L, R"lua(
        local land = TileGroupManager:AddTileGroup()
        TileGroupManager:SetValidTileRange(land, 2, 7)
        TileGroupManager:SetIsLandTileGroup(land)
        TileGroupManager:AddInvalidTile(TileGroupManager:AddTileGroup(land), 5)
        TileGroupManager:SetDefaultImpassableTile(-1)
    )lua"),
              "");
    EXPECT_TRUE(groups.IsLandTile(7));
    EXPECT_FALSE(groups.FindGroup(2)->Contains(5));
    EXPECT_TRUE(groups.FindGroup(2)->Contains(6));
    EXPECT_EQ(groups.GetDefaultImpassableTile(), 0xFFFF);
    EXPECT_NE(RunChunk(L, "TileGroupManager.AddTileGroup(5)"), "") << "only the manager's handle calls its methods";
    lua_close(L);
}

}  // namespace
