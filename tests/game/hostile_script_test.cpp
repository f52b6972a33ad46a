// Hostile calls from scripts (tests/data/lua/hostile.lua) against a simulation set up as the
// game's, with a data folder: every call ends in a clear error or a defined answer, and the frame
// after a huge time scale ends with a bounded number of ticks.
#include <gtest/gtest.h>

#include <memory>

#include "game/script_fixture.h"
#include "support/file_layer_fixture.h"

namespace {

class HostileScriptTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("scripts/hostile.txt", "hostile");
        sim = std::make_unique<scripttest::ScriptSimulation>(application.HandTo(game));
        sim->CreateLuaState();
    }
    void TearDown() override {
        sim.reset();
        FileLayerTest::TearDown();
    }
    std::string Run(const std::string& code, const char* chunkName) {
        lua_State* L = sim->GetLuaState();
        std::string error;
        if (luaL_loadbuffer(L, code.data(), code.size(), chunkName) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error object)";
        lua_settop(L, 0);
        return error;
    }

    testsupport::AssertCounter asserts;
    ApplicationObjects application;
    PlayingGame game;
    std::unique_ptr<scripttest::ScriptSimulation> sim;
};

TEST_F(HostileScriptTest, EveryCallGetsAClearErrorOrADefinedAnswer) {
    ASSERT_EQ(Run(scripttest::kPrelude, "=prelude"), "");
    EXPECT_EQ(Run(testsupport::ReadFile(testsupport::TestDataDir() + "/lua/hostile.lua"), "@lua/hostile.lua"), "");
}

// However large the time scale, a frame runs a bounded number of ticks and ends.
TEST_F(HostileScriptTest, AHugeTimeScaleStillEndsTheFrame) {
    for (const char* scale : {"1e8", "1e300", "3.4e38"}) {
        SCOPED_TRACE(scale);
        // Without a main script the simulation reports an error, which would stop time.
        ASSERT_EQ(Run(std::string("RurIze:ResetError() RurIze:SetTimeScale(") + scale + ")", "=scale"), "");
        const uint32_t before = sim->GetUpdateTickTime().ticks;
        EXPECT_TRUE(sim->FrameUpdate(1.0f, false));
        EXPECT_EQ(sim->GetUpdateTickTime().ticks - before, static_cast<uint32_t>(Simulation::kMaxScaledTicksPerFrame));
        EXPECT_TRUE(sim->FrameUpdate(0.016f, false));  // no backlog beyond one frame's worth
        EXPECT_LE(sim->GetUpdateTickTime().ticks - before, 2u * Simulation::kMaxScaledTicksPerFrame);
    }
}

}  // namespace
