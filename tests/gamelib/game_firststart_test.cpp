// The scripts' once-per-process set-up: RUN_GLOBAL_INIT holds for the first start of play only,
// not for the starts a reset makes later.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "simlib/simulation.h"
#include "support/file_layer_fixture.h"

namespace {

// Starts a game, resets it and checks what the start-up script saw each time. The fixture's
// main.lua copies RUN_GLOBAL_INIT as text into a Lua global, which Seen reads back from the
// current simulation. Inline render commands are switched on before a game exists and off again
// afterwards.
class FirstStartGame : public cGame {
protected:
    Simulation* CreateSimulation() override { return new Simulation(this); }
};

class GameFirstStartTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/main.lua", "global_init_seen = tostring(RUN_GLOBAL_INIT)");
        SetRenderCommandsInline(true);
    }
    void TearDown() override {
        SetRenderCommandsInline(false);
        FileLayerTest::TearDown();
    }
    // Fetches the Lua state anew on each call, since a reset replaces the simulation. "none" means
    // the script never set the global; the pop leaves the Lua stack as it was.
    static std::string Seen(cGame& game) {
        lua_State* L = game.GetSimulation()->GetLuaState();
        lua_getglobal(L, "global_init_seen");
        std::string seen = lua_isstring(L, -1) ? lua_tostring(L, -1) : "none";
        lua_pop(L, 1);
        return seen;
    }
};

TEST_F(GameFirstStartTest, OnlyTheFirstStartOfPlayRunsTheGlobalInitialisation) {
    FirstStartGame game;
    EXPECT_TRUE(game.IsFirstStart());
    ASSERT_TRUE(game.StartPlaying());
    EXPECT_EQ(Seen(game), "true");
    EXPECT_FALSE(game.IsFirstStart());
    ASSERT_EQ(game.ResetGame(), 0);
    EXPECT_EQ(Seen(game), "false");
}

}  // namespace
