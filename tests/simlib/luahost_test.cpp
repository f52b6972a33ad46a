// The Lua host: reset order, the guarded call and its error report, the collection policy.
#include <filesystem>

#include "sim_fixture.h"
#include "simlib/callstack.h"
#include "simlib/commandlineoptions.h"
#include "simlib/processsettings.h"
#include "systemlib/inifile.h"

namespace simtest {
namespace {

using LuaHostTest = SimFixture;

// A game object that only keeps the settings text it hands to new simulations.
class SettingsGame : public GameShell {
public:
    const std::string& GetInstanceParameters() const override { return mText; }
    void SetInstanceParameters(const std::string& text) override { mText = text; }

private:
    std::string mText;
};

TEST_F(LuaHostTest, ResetLoadsMainScriptWithSettingsAndStartsIt) {
    SettingsGame game;
    game.SetInstanceParameters("{\"mode\":1}");
    WriteMain(std::string(kRecorderScript) + R"(
        seen_settings = json_settings
        function Start() rec("Start") started_settings = tostring(json_settings) end
    )");
    TestSimulation sim(&game);
    ASSERT_TRUE(sim.Reset());
    lua_State* state = sim.GetLuaState();
    lua_getglobal(state, "seen_settings");
    EXPECT_STREQ(lua_tostring(state, -1), "{\"mode\":1}");
    lua_getglobal(state, "started_settings");
    EXPECT_STREQ(lua_tostring(state, -1), "nil");
    lua_getglobal(state, "json_settings");
    EXPECT_TRUE(lua_isnil(state, -1));
    lua_pop(state, 3);

    std::vector<std::string> texts = mLog.Texts();
    auto position = [&](const std::string& fragment) {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(fragment) != std::string::npos) return i;
        return texts.size();
    };
    EXPECT_LT(position("LOADING LUA"), position("DoLuaFile scripts/main.lua"));
    EXPECT_LT(position("DoLuaFile loading buffer"), position("LOADING LUA SUCCESS"));
    EXPECT_LT(position("LOADING LUA SUCCESS"), position("Reset() returning"));
    EXPECT_LT(position("Reset() returning"), texts.size());
}

TEST_F(LuaHostTest, ResetSetsTheEngineGlobals) {
    GetCommandLineOptions().distributionPlatformName = "Steam";
    Start();
    EXPECT_EQ(Eval("return PLATFORM .. ' ' .. CONFIGURATION .. ' ' .. APP_VERSION .. ' ' .. BRANCH"),
              "WIN32_STEAM PRODUCTION 548413 release");
    EXPECT_EQ(Eval("return tostring(RUN_GLOBAL_INIT) .. ' ' .. tostring(MODS_ENABLED) .. ' ' .. MODS_ROOT"),
              "true true ../mods/");
    EXPECT_EQ(Eval("return type(Ents) .. ' ' .. type(_TRACEBACK) .. ' ' .. DIST_PLATFORM"), "table function Steam");
    EXPECT_EQ(Eval("return CWD"), std::filesystem::canonical(Sub("data")).string());
    // The world-generation state's noise function, in the game's state too.
    EXPECT_EQ(Eval("return string.format('%.12f %.3f', perlin(3.14, 42, 7), perlin(1, 2, 3))"), "0.568459979392 0.500");
    EXPECT_TRUE(mLog.Contains("AppVersion::GetArchitecture() x64"));
    GetCommandLineOptions().distributionPlatformName.clear();
}

TEST_F(LuaHostTest, ModsAndConsoleFollowTheClientSettings) {
    const struct {
        const char* ini;  // client ini text, null for no settings at all
        const char* expected;
    } cases[] = {
        {nullptr, "true true"},
        {"[MISC]\n", "true true"},
        {"[MISC]\nmods_enabled = TRUE\nconsole_enabled = true\n", "true true"},
        {"[MISC]\nmods_enabled = false\nconsole_enabled = TRUE\n", "false false"},
        {"[MISC]\nconsole_enabled = no\n", "true false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(none)");
        IniFileSet settings;
        if (c.ini) {
            ASSERT_TRUE(settings.GetRegistry().Load(IniFileSet::kClient, Write("client.ini", c.ini).c_str()));
            SetIniFileSet(&settings);
        }
        Start();
        SetIniFileSet(nullptr);
        EXPECT_EQ(Eval("return tostring(MODS_ENABLED) .. ' ' .. tostring(CONSOLE_ENABLED)"), c.expected);
        mSim.reset();
    }
}

TEST_F(LuaHostTest, ResetFailsOnAMissingOrBrokenMainScript) {
    struct Case {
        const char* script;  // null: no file
        const char* logged;
    };
    for (const Case& c : {Case{nullptr, "DoLuaFile Could not load lua file scripts/main.lua"},
                          Case{"function (", "DoLuaFile Error running lua file scripts/main.lua:"},
                          Case{"error('boom')", "DoLuaFile Error: "}}) {
        SCOPED_TRACE(c.logged);
        mLog.Clear();
        if (c.script) WriteMain(c.script);
        TestSimulation sim(nullptr);
        EXPECT_FALSE(sim.Reset());
        EXPECT_TRUE(mLog.Contains(c.logged));
        EXPECT_TRUE(mLog.Contains("Error loading main.lua"));
        EXPECT_FALSE(mLog.Contains("LOADING LUA SUCCESS"));
    }
}

TEST_F(LuaHostTest, FailedSubclassResetFailsBeforeStart) {
    WriteMain(std::string(kRecorderScript));
    TestSimulation sim(nullptr);
    sim.failSubclassReset = true;
    EXPECT_FALSE(sim.Reset());
    EXPECT_TRUE(mLog.Contains("Failed to reset subclass"));
    lua_getglobal(sim.GetLuaState(), "calls");
    EXPECT_EQ(lua_objlen(sim.GetLuaState(), -1), 0u);  // Start never ran
    lua_pop(sim.GetLuaState(), 1);
}

TEST_F(LuaHostTest, OnlyTheFirstErrorIsReportedUntilTheErrorIsReset) {
    TestSimulation& sim = Start(R"(
        function Update(dt) rec("U", dt) error("tick failed") end
    )");
    int top = lua_gettop(L());
    sim.FrameUpdate(0.1f, false);
    sim.FrameUpdate(0.1f, false);
    EXPECT_EQ(lua_gettop(L()), top);
    EXPECT_EQ(ValuesOf(TakeCalls(), "U").size(), 5u);
    EXPECT_EQ(mLog.Count("tick failed"), 1u);
    EXPECT_EQ(Eval("return #displayed"), "1");
    EXPECT_EQ(Eval("return displayed[1]:match('tick failed') or 'no'"), "tick failed");
    EXPECT_TRUE(IsLuaErrorReported());

    ResetLuaError();
    sim.FrameUpdate(0.04f, false);
    EXPECT_EQ(mLog.Count("tick failed"), 2u);
    EXPECT_EQ(Eval("return #displayed"), "2");
}

TEST_F(LuaHostTest, FirstErrorFreezesTimeAfterAShortDelay) {
    TestSimulation& sim = Start(R"(
        function WallUpdate(dt) rec("W", dt) if fail then fail = false error("once") end end
    )");
    Eval("fail = true return ''");
    sim.FrameUpdate(0.03f, false);  // the error: the countdown starts at 0.1 s
    EXPECT_FLOAT_EQ(GetLuaErrorCountdown(), Simulation::kScriptErrorFreezeDelay);
    for (int frame = 0; frame < 3; ++frame) sim.FrameUpdate(0.03f, false);
    EXPECT_EQ(sim.GetTimeScale(), 1.0f);  // 0.01 s left
    sim.FrameUpdate(0.03f, false);
    EXPECT_EQ(sim.GetTimeScale(), 0.0f);
    TakeCalls();
    sim.FrameUpdate(0.1f, false);
    EXPECT_TRUE(ValuesOf(TakeCalls(), "U").empty());

    ResetLuaError();
    sim.SetTimeScale(1.0f);
    sim.FrameUpdate(0.03f, false);
    EXPECT_EQ(sim.GetTimeScale(), 1.0f);
}

TEST_F(LuaHostTest, MarkedUpErrorsAreLoggedAndShownInTheirTwoForms) {
    TestSimulation& sim = Start(R"(
        function WallUpdate(dt) error(message, 0) end
    )");
    Eval("message = '#Something broke\\n@Please restart\\ndetail line' return ''");
    sim.FrameUpdate(0.0f, true);
    EXPECT_TRUE(mLog.Contains("Something broke\ndetail line"));
    EXPECT_EQ(Eval("return displayed[1]"), "Something broke\n    Please restart\n");

    // Without the leading '#', the message goes unchanged to both.
    ResetLuaError();
    Eval("message = 'plain\\n@user line' displayed = {} return ''");
    sim.FrameUpdate(0.0f, true);
    EXPECT_EQ(Eval("return displayed[1]:sub(1, 16)"), "plain\n@user line");
}

TEST_F(LuaHostTest, FailingDisplayErrorIsLogged) {
    TestSimulation& sim = Start(R"(
        DisplayError = nil
        function WallUpdate(dt) error("first") end
    )");
    sim.FrameUpdate(0.0f, true);
    EXPECT_TRUE(mLog.Contains("attempt to call a nil value"));
}

TEST_F(LuaHostTest, MissingStaticUpdateIsOneReportedError) {
    TestSimulation& sim = Start("StaticUpdate = nil");
    sim.FrameUpdate(0.04f, false);
    sim.FrameUpdate(0.04f, false);
    EXPECT_EQ(mLog.Count("attempt to call a nil value"), 1u);
    EXPECT_EQ(ValuesOf(TakeCalls(), "U").size(), 2u);
}

TEST_F(LuaHostTest, AlternateCollectorModeCollectsOnlyWhileTheScriptsLoad) {
    // Each entry: the mode, then whether the garbage made while main.lua runs was collected.
    for (bool alternate : {false, true}) {
        SCOPED_TRACE(alternate);
        SetAlternateGCMode(alternate);
        Start(R"(
            local before = collectgarbage("count")
            for i = 1, 100000 do local t = {i} end
            load_growth = collectgarbage("count") - before
        )");
        SetAlternateGCMode(false);
        double loadGrowth = std::stod(Eval("return tostring(load_growth)"));
        if (alternate)
            EXPECT_LT(loadGrowth, 2000.0);
        else
            EXPECT_GT(loadGrowth, 2000.0);
        // Once started, the collector is stopped in both modes.
        EXPECT_GT(std::stod(Eval(R"(
            local before = collectgarbage("count")
            for i = 1, 100000 do local t = {i} end
            return tostring(collectgarbage("count") - before))")),
                  2000.0);
        mSim.reset();
    }
}

TEST_F(LuaHostTest, MemoryTrackingTalliesAllocationsUnderTheScriptStack) {
    TestSimulation& sim = Start(R"(
        function MakeGarbage() local t = {} for i = 1, 100 do t[i] = {i} end return t end
    )");
    auto tallied = [] {
        uint64_t calls = 0;
        bool garbage = false;
        for (const LuaAllocationTally::Entry& entry : GetLuaAllocationTally().Snapshot()) {
            calls += entry.count;
            garbage = garbage || entry.stack.find("MakeGarbage") != std::string::npos;
        }
        return std::make_pair(calls, garbage);
    };
    // Off: the allocator's calls pass the tally by.
    const auto before = tallied();
    Eval("MakeGarbage() return ''");
    EXPECT_EQ(tallied(), before);

    sim.SetMemoryTracking(true);
    Eval("MakeGarbage() return ''");
    const auto after = tallied();
    EXPECT_GE(after.first, before.first + 100);  // a hundred tables at least, frees and growth besides
    EXPECT_TRUE(after.second);
    testsupport::LogCapture log;
    sim.DumpMemoryStats();
    EXPECT_TRUE(log.Contains("============== Top 10 allocation hotspots ===="));
    EXPECT_TRUE(log.Contains("MakeGarbage"));
    mSim.reset();  // closing with tracking on must not read the freed call records
}

TEST(FormatLuaErrorMessage, SplitsPlayerAndLogLines) {
    const std::string message = "@for the player\n#for both\nfor the log";
    EXPECT_EQ(FormatLuaErrorMessage(message, true), "    for the player\nfor both\n");
    EXPECT_EQ(FormatLuaErrorMessage(message, false), "for both\nfor the log\n");
    EXPECT_EQ(FormatLuaErrorMessage("plain\ntext", true), "");
    EXPECT_EQ(FormatLuaErrorMessage("plain\ntext", false), "plain\ntext\n");
}

TEST(GCThreshold, GrowsByHalfWithCappedHeadroom) {
    EXPECT_EQ(Simulation::NextGCThreshold(4000), 6000);
    EXPECT_EQ(Simulation::NextGCThreshold(8000000), 11276800);
    EXPECT_EQ(Simulation::NextGCThreshold(0), 0);
}

TEST_F(LuaHostTest, CollectionPolicyKeepsTheCollectorStoppedBetweenFrames) {
    TestSimulation& sim = Start();
    EXPECT_EQ(sim.GetGCThreshold(), 0);
    sim.FrameUpdate(0.0f, true);  // threshold 0: the first frame collects fully
    int threshold = sim.GetGCThreshold();
    EXPECT_GT(threshold, 0);
    // Garbage made between frames stays until the host collects: nothing steps by itself.
    Eval("for i = 1, 20000 do local t = {i, tostring(i)} end return ''");
    int before = lua_gc(L(), LUA_GCCOUNT, 0);
    Eval("for i = 1, 20000 do local t = {i, tostring(i)} end return ''");
    EXPECT_GT(lua_gc(L(), LUA_GCCOUNT, 0), before);
    sim.FrameUpdate(0.0f, true);  // outgrew the threshold: full collection
    EXPECT_LT(lua_gc(L(), LUA_GCCOUNT, 0), before);
}

}  // namespace
}  // namespace simtest
