// The Lua host: reset order, the guarded call and its error report, the collection policy.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "sim_fixture.h"
#include "simlib/callstack.h"
#include "simlib/commandlineoptions.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/luaruntime.h"
#include "simlib/processsettings.h"
#include "simlib/storeutilsservice.h"
#include "systemlib/inifile.h"
#include "systemlib/timer.h"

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

// The settings text must be visible as the global json_settings while main.lua runs, and gone by
// the time Start is called. The script copies the global at both moments, and the log then
// confirms the order of the steps.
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
    // The text "nil" comes from tostring inside Start. Had Start not run, the global would be
    // unset and lua_tostring would give a null pointer, so this also proves the call.
    EXPECT_STREQ(lua_tostring(state, -1), "nil");
    lua_getglobal(state, "json_settings");
    EXPECT_TRUE(lua_isnil(state, -1));
    lua_pop(state, 3);

    std::vector<std::string> texts = mLog.Texts();
    // Gives the index of the first log line that holds the fragment, or the number of lines if
    // none does. A missing fragment therefore counts as last and fails as the left side of a
    // comparison.
    auto position = [&](const std::string& fragment) {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(fragment) != std::string::npos) return i;
        return texts.size();
    };
    EXPECT_LT(position("LOADING LUA"), position("DoLuaFile scripts/main.lua"));
    EXPECT_LT(position("DoLuaFile loading buffer"), position("LOADING LUA SUCCESS"));
    EXPECT_LT(position("LOADING LUA SUCCESS"), position("Reset() returning"));
    // The last fragment in the chain has nothing after it to be compared with, so it is checked
    // against the line count to show that it was logged.
    EXPECT_LT(position("Reset() returning"), texts.size());
}

TEST_F(LuaHostTest, ResetSetsTheEngineGlobals) {
    // Set before Start because the globals are filled in during the reset. The options outlive the
    // test, so the name is cleared again at the end.
    GetCommandLineOptions().distributionPlatformName = "Steam";
    Start();
    EXPECT_EQ(Eval("return PLATFORM .. ' ' .. CONFIGURATION .. ' ' .. APP_VERSION .. ' ' .. BRANCH"),
              "WIN32_STEAM PRODUCTION 548413 release");
    EXPECT_EQ(Eval("return tostring(RUN_GLOBAL_INIT) .. ' ' .. tostring(MODS_ENABLED) .. ' ' .. MODS_ROOT"),
              "true true ../mods/");
    EXPECT_EQ(Eval("return type(Ents) .. ' ' .. type(_TRACEBACK) .. ' ' .. DIST_PLATFORM"), "table function Steam");
    // Both sides must be in the resolved form: canonical makes the path absolute and follows
    // links, which a temporary folder may have on its way.
    EXPECT_EQ(Eval("return CWD"), std::filesystem::canonical(Sub("data")).string());
    // The world-generation state's noise function, in the game's state too.
    EXPECT_EQ(Eval("return string.format('%.12f %.3f', perlin(3.14, 42, 7), perlin(1, 2, 3))"), "0.568459979392 0.500");
    EXPECT_TRUE(mLog.Contains("AppVersion::GetArchitecture() x64"));
    GetCommandLineOptions().distributionPlatformName.clear();
}

// The store's answer, asked through the simulation's service; a process without a store is on
// no Steam Deck.
TEST_F(LuaHostTest, IsSteamDeckIsTheStoresAnswer) {
    Start();
    EXPECT_EQ(Eval("return tostring(IS_STEAM_DECK)"), "false");
    // Overrides the one answer the test needs and keeps the base class's behaviour for the rest.
    struct OnADeck : StoreUtilsService {
        bool RunsOnSteamDeck() const override { return true; }
    } deck;
    InstallStoreUtilsService(&deck);
    // The global is set while a simulation starts, so the newly installed service shows only after
    // another start.
    Start();
    EXPECT_EQ(Eval("return tostring(IS_STEAM_DECK)"), "true");
    // The service is a local object, so it must be taken out before the test returns and leaves
    // the pointer dangling.
    InstallStoreUtilsService(nullptr);
}

TEST_F(LuaHostTest, ModsAndConsoleFollowTheClientSettings) {
    // The expected text is MODS_ENABLED followed by CONSOLE_ENABLED. Both are true when there are
    // no settings and when the section lacks the keys. In the fourth row both come out false,
    // although console_enabled is TRUE.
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
        // A null text installs nothing, so that start runs without any settings object, which is a
        // different case from an empty section.
        if (c.ini) {
            ASSERT_TRUE(settings.GetRegistry().Load(IniFileSet::kClient, Write("client.ini", c.ini).c_str()));
            SetIniFileSet(&settings);
        }
        Start();
        // Taken out right after the start, which is when the values are read; the set is local to
        // this turn of the loop and must not stay installed after it.
        SetIniFileSet(nullptr);
        EXPECT_EQ(Eval("return tostring(MODS_ENABLED) .. ' ' .. tostring(CONSOLE_ENABLED)"), c.expected);
        mSim.reset();
    }
}

// Reset must return false whether main.lua is absent, does not compile or raises an error as it
// runs, with a different log text for each.
TEST_F(LuaHostTest, ResetFailsOnAMissingOrBrokenMainScript) {
    struct Case {
        const char* script;  // null: no file
        const char* logged;
    };
    // The case without a file must come first: a main.lua written by one case stays in the folder
    // for the next, which only overwrites it. "function (" fails to compile, while error('boom')
    // compiles and fails when run.
    for (const Case& c : {Case{nullptr, "DoLuaFile Could not load lua file scripts/main.lua"},
                          Case{"function (", "DoLuaFile Error running lua file scripts/main.lua:"},
                          Case{"error('boom')", "DoLuaFile Error: "}}) {
        SCOPED_TRACE(c.logged);
        // "Error loading main.lua" is expected in every case, so without clearing the log a later
        // case could pass on the line of an earlier one.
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
    // The table comes from the recorder script, so finding it empty shows that main.lua had loaded
    // and that the failure came between loading and Start.
    lua_getglobal(sim.GetLuaState(), "calls");
    EXPECT_EQ(lua_objlen(sim.GetLuaState(), -1), 0u);  // Start never ran
    lua_pop(sim.GetLuaState(), 1);
}

// Update records its call before it raises the error, so the calls and the reports can be counted
// apart: five failing calls over two frames give one log entry and one displayed message, and the
// scripts go on being called.
TEST_F(LuaHostTest, OnlyTheFirstErrorIsReportedUntilTheErrorIsReset) {
    TestSimulation& sim = Start(R"(
        function Update(dt) rec("U", dt) error("tick failed") end
    )");
    // The stack height is compared around the failing calls, because an error value left behind
    // each time would slowly fill the Lua stack.
    int top = lua_gettop(L());
    sim.FrameUpdate(0.1f, false);
    sim.FrameUpdate(0.1f, false);
    EXPECT_EQ(lua_gettop(L()), top);
    EXPECT_EQ(ValuesOf(TakeCalls(), "U").size(), 5u);
    EXPECT_EQ(mLog.Count("tick failed"), 1u);
    EXPECT_EQ(Eval("return #displayed"), "1");
    EXPECT_EQ(Eval("return displayed[1]:match('tick failed') or 'no'"), "tick failed");
    EXPECT_TRUE(IsLuaErrorReported());

    // Clears the reported mark, so the next failing tick is logged and displayed again and both
    // counts go from one to two.
    ResetLuaError();
    sim.FrameUpdate(0.04f, false);
    EXPECT_EQ(mLog.Count("tick failed"), 2u);
    EXPECT_EQ(Eval("return #displayed"), "2");
}

TEST_F(LuaHostTest, FirstErrorFreezesTimeAfterAShortDelay) {
    // The flag is cleared before the error is raised, so exactly one frame fails and the later
    // frames only run the countdown.
    TestSimulation& sim = Start(R"(
        function WallUpdate(dt) rec("W", dt) if fail then fail = false error("once") end end
    )");
    Eval("fail = true return ''");
    sim.FrameUpdate(0.03f, false);  // the error: the countdown starts at 0.1 s
    EXPECT_FLOAT_EQ(GetLuaErrorCountdown(), Simulation::kScriptErrorFreezeDelay);
    for (int frame = 0; frame < 3; ++frame) sim.FrameUpdate(0.03f, false);
    EXPECT_EQ(sim.GetTimeScale(), 1.0f);  // 0.01 s left
    // With this frame 0.12 s have passed since the error, more than the 0.1 s delay, so the time
    // scale drops to zero.
    sim.FrameUpdate(0.03f, false);
    EXPECT_EQ(sim.GetTimeScale(), 0.0f);
    // Throws away the calls recorded so far, so that the check below sees the frozen frame alone.
    // Its 0.1 s would otherwise be long enough for Update to run.
    TakeCalls();
    sim.FrameUpdate(0.1f, false);
    EXPECT_TRUE(ValuesOf(TakeCalls(), "U").empty());

    ResetLuaError();
    // The scale is put back by hand; the frame after it then shows that the countdown no longer
    // runs and freezes time again.
    sim.SetTimeScale(1.0f);
    sim.FrameUpdate(0.03f, false);
    EXPECT_EQ(sim.GetTimeScale(), 1.0f);
}

TEST_F(LuaHostTest, MarkedUpErrorsAreLoggedAndShownInTheirTwoForms) {
    // Level 0 keeps Lua from putting the script name and line in front of the message, so '#'
    // stays its first character, which is what selects the marked-up form.
    TestSimulation& sim = Start(R"(
        function WallUpdate(dt) error(message, 0) end
    )");
    // The line marked '#' goes to both forms, the one marked '@' only to the player, indented by
    // four spaces, and the unmarked line only to the log.
    Eval("message = '#Something broke\\n@Please restart\\ndetail line' return ''");
    sim.FrameUpdate(0.0f, true);
    EXPECT_TRUE(mLog.Contains("Something broke\ndetail line"));
    EXPECT_EQ(Eval("return displayed[1]"), "Something broke\n    Please restart\n");

    // Without the leading '#', the message goes unchanged to both.
    ResetLuaError();
    Eval("message = 'plain\\n@user line' displayed = {} return ''");
    sim.FrameUpdate(0.0f, true);
    // Compares just the 16 characters of the message itself, since the displayed text may go on
    // after them.
    EXPECT_EQ(Eval("return displayed[1]:sub(1, 16)"), "plain\n@user line");
}

TEST_F(LuaHostTest, FailingDisplayErrorIsLogged) {
    // With DisplayError gone, reporting the first error raises a second one, and this second error
    // must reach the log rather than get lost.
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
    // Update ran once in each of the two frames, so a failing StaticUpdate does not keep the rest
    // of the tick from running.
    EXPECT_EQ(ValuesOf(TakeCalls(), "U").size(), 2u);
}

TEST_F(LuaHostTest, AlternateCollectorModeCollectsOnlyWhileTheScriptsLoad) {
    // Each entry: the mode, then whether the garbage made while main.lua runs was collected.
    for (bool alternate : {false, true}) {
        SCOPED_TRACE(alternate);
        // The mode must be chosen before the start, since it decides how the collector behaves
        // while main.lua loads. It is set back right afterwards so that it does not leak into
        // other tests.
        SetAlternateGCMode(alternate);
        Start(R"(
            local before = collectgarbage("count")
            for i = 1, 100000 do local t = {i} end
            load_growth = collectgarbage("count") - before
        )");
        SetAlternateGCMode(false);
        // The growth is in kilobytes. If nothing is freed, the 100,000 tables pass the bound of
        // 2000 as soon as each takes more than about 20 bytes, which a table with one element
        // does.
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
    // Adds up the calls of all entries and notes whether any recorded stack names MakeGarbage. The
    // tally is not tied to one simulation, so the test compares snapshots instead of expecting
    // zero.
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
    // Compares both halves of the pair: no call was added, and no stack with MakeGarbage appeared.
    EXPECT_EQ(tallied(), before);

    sim.SetMemoryTracking(true);
    Eval("MakeGarbage() return ''");
    const auto after = tallied();
    EXPECT_GE(after.first, before.first + 100);  // a hundred tables at least, frees and growth besides
    EXPECT_TRUE(after.second);
    // A capture opened just before the dump holds only what is logged from here on, so the name
    // must come from the dump itself.
    testsupport::LogCapture log;
    sim.DumpMemoryStats();
    EXPECT_TRUE(log.Contains("============== Top 10 allocation hotspots ===="));
    EXPECT_TRUE(log.Contains("MakeGarbage"));
    mSim.reset();  // closing with tracking on must not read the freed call records
}

TEST(FormatLuaErrorMessage, SplitsPlayerAndLogLines) {
    // One line of each kind: '@' is for the player only and gets four spaces, '#' goes to both,
    // and no mark means the log only. Each line that is kept loses its mark and ends with a
    // newline.
    const std::string message = "@for the player\n#for both\nfor the log";
    EXPECT_EQ(FormatLuaErrorMessage(message, true), "    for the player\nfor both\n");
    EXPECT_EQ(FormatLuaErrorMessage(message, false), "for both\nfor the log\n");
    // With no marked line the player's form is empty. Showing an unmarked message unchanged, as
    // the test with the plain message expects, is therefore not done by this function.
    EXPECT_EQ(FormatLuaErrorMessage("plain\ntext", true), "");
    EXPECT_EQ(FormatLuaErrorMessage("plain\ntext", false), "plain\ntext\n");
}

TEST(GCThreshold, GrowsByHalfWithCappedHeadroom) {
    EXPECT_EQ(Simulation::NextGCThreshold(4000), 6000);
    // Half of 8,000,000 would be 4,000,000, but the headroom is capped at 3,276,800, which gives
    // 11,276,800. For 4000 the half, 2000, is below the cap and is added whole.
    EXPECT_EQ(Simulation::NextGCThreshold(8000000), 11276800);
    EXPECT_EQ(Simulation::NextGCThreshold(0), 0);
}

TEST(CycleAllowance, IsAShareOfTheHeapWithAFloor) {
    // The allowance is a 64th of the heap and never below the minimum. One byte short of 64
    // minimums still gives the floor, 640 bytes above gives 10 more, and 20 MB gives 320 KB.
    const std::pair<size_t, size_t> cases[] = {
        {0, Simulation::kMinCycleAllowanceBytes},
        {64 * Simulation::kMinCycleAllowanceBytes - 1, Simulation::kMinCycleAllowanceBytes},
        {64 * Simulation::kMinCycleAllowanceBytes + 640, Simulation::kMinCycleAllowanceBytes + 10},
        {size_t{20} << 20, size_t{320} << 10},
    };
    // The cases above are worked out for a share of 64; a changed constant stops the build here
    // instead of failing them one by one.
    static_assert(Simulation::kCycleAllowanceShare == 64);
    for (const auto& [heap, allowance] : cases) EXPECT_EQ(Simulation::CycleAllowance(heap), allowance) << heap;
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
    // With the collector stopped, the second batch adds to the first. `before` was taken between
    // the two, so falling below it after the frame means that garbage of the first batch went as
    // well.
    EXPECT_GT(lua_gc(L(), LUA_GCCOUNT, 0), before);
    sim.FrameUpdate(0.0f, true);  // outgrew the threshold: full collection
    EXPECT_LT(lua_gc(L(), LUA_GCCOUNT, 0), before);
}

// Every engine entry point, allocating nothing.
constexpr const char* kQuietScript = R"(
    function WallUpdate(dt) end
    function StaticUpdate(dt) end
    function Update(dt) end
    function PostUpdate(dt) end
    function PostPhysicsWallUpdate(dt) end
)";

// Frames until the collector has finished the cycles that the start left and rests; the heap is
// small, so one step finishes a cycle.
// A cycle may take several budgeted steps on a slow machine; the collector rests once a frame
// passes without collector work.
bool FramesUntilTheCollectorRests(Simulation& sim) {
    // The counter moves whenever the collector does work, so a frame that leaves it unchanged is
    // one in which the collector rested.
    uint64_t work = GetLuaCollectorWork();
    // The limit turns a collector that never rests into a false result instead of an endless loop;
    // callers must check the result before relying on the rest.
    for (int i = 0; i < 1000; ++i) {
        sim.FrameUpdate(1.0f / 30.0f, false);
        if (GetLuaCollectorWork() == work) return true;
        work = GetLuaCollectorWork();
    }
    return false;
}

// Lua reports the heap in two parts, whole kilobytes and the bytes left over: 3 and 100 make 3172
// bytes.
size_t HeapBytes(lua_State* L) {
    return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}

// Steps that never run out of time: a cycle started is a cycle ended within its frame, whatever
// the machine's load, so what is tested is when cycles start.
class EndlessCollectorBudget {
public:
    EndlessCollectorBudget() {
        // Starts from the current time, so that the replacement clock carries on from the real one
        // and does not jump backwards for code that has already read it.
        sNow = GetTimeStamp();
        // Each reading moves the clock by a single unit, so a step hardly uses up any of its
        // budget however long it really takes.
        SetTimeStampSource([]() -> int64_t { return ++sNow; });
    }
    // Brings back the normal clock even when an assertion leaves the test early.
    ~EndlessCollectorBudget() { SetTimeStampSource(nullptr); }
    // A copy would restore the clock in its own destructor while the first object still counted on
    // the replacement.
    EndlessCollectorBudget(const EndlessCollectorBudget&) = delete;
    EndlessCollectorBudget& operator=(const EndlessCollectorBudget&) = delete;

private:
    static inline int64_t sNow = 0;
};

TEST_F(LuaHostTest, CollectorRestsUntilSomethingCanHaveBecomeGarbage) {
    TestSimulation& sim = Start(std::string(kQuietScript) + R"(
        function Churn() local t = {} for i = 1, 100 do t[i] = {i} end end
    )");
    ASSERT_TRUE(FramesUntilTheCollectorRests(sim));
    uint64_t work = GetLuaCollectorWork();
    for (int i = 0; i < 10; ++i) sim.FrameUpdate(1.0f / 30.0f, false);
    EXPECT_EQ(GetLuaCollectorWork(), work) << "an unchanged heap is not walked again";

    // Each of these wakes the collector for one more cycle.
    const std::vector<std::pair<const char*, std::function<void()>>> wakers = {
        {"an allocation",
         [&] {
             // Called through the Lua API and not through Eval, which would compile a chunk and so
             // allocate on its own.
             lua_getglobal(L(), "Churn");
             lua_call(L(), 0, 0);
         }},
        {"a script's own collection", [&] { LuaGc(L(), LUA_GCCOLLECT, 0); }},
        {"a script's own step", [&] { LuaGc(L(), LUA_GCSTEP, 0); }},
    };
    for (const auto& [what, wake] : wakers) {
        SCOPED_TRACE(what);
        wake();
        // Read after the wake-up, because a script's own collection or step may itself count as
        // work. What has to grow the counter is the frame that follows.
        work = GetLuaCollectorWork();
        sim.FrameUpdate(1.0f / 30.0f, false);
        EXPECT_GT(GetLuaCollectorWork(), work);
        ASSERT_TRUE(FramesUntilTheCollectorRests(sim)) << "and rests again";
        work = GetLuaCollectorWork();
        for (int i = 0; i < 5; ++i) sim.FrameUpdate(1.0f / 30.0f, false);
        EXPECT_EQ(GetLuaCollectorWork(), work);
    }
}

TEST_F(LuaHostTest, SmallAllocationsStartACycleOnceTheyAddUpToTheAllowance) {
    // Drip makes one empty table per call, so the growth comes in small portions and the frame
    // that crosses the allowance can be told exactly.
    TestSimulation& sim = Start(std::string(kQuietScript) + R"(
        function Drip() local t = {} end
    )");
    EndlessCollectorBudget budget;
    ASSERT_TRUE(FramesUntilTheCollectorRests(sim));
    const size_t rest = HeapBytes(L());
    EXPECT_EQ(sim.GetCycleAllowance(), Simulation::CycleAllowance(rest));
    // The heap only grows while the collector rests, so its growth is what was allocated.
    int frames = 0;
    for (bool started = false; !started; ++frames) {
        // Ends the test if no cycle ever starts, since the loop otherwise stops only when one
        // does.
        ASSERT_LT(frames, 100000);
        lua_getglobal(L(), "Drip");
        lua_call(L(), 0, 0);
        // Measured before the frame, because a cycle in that frame frees the tables and would hide
        // how much had been allocated.
        const size_t allocated = HeapBytes(L()) - rest;
        const uint64_t work = GetLuaCollectorWork();
        sim.FrameUpdate(1.0f / 30.0f, false);
        started = GetLuaCollectorWork() != work;
        // Checks both directions on every frame: no cycle may start below the allowance, and one
        // must start in the first frame that reaches it.
        ASSERT_EQ(started, allocated >= sim.GetCycleAllowance()) << "after " << allocated << " bytes";
    }
    EXPECT_GT(frames, 1) << "one small table is not worth a cycle";
    EXPECT_LT(HeapBytes(L()), rest + 1024) << "and the cycle freed them";
}

TEST_F(LuaHostTest, HandlesDroppedOnAnEntitysRemovalAreFinalizedWithinTwoFrames) {
    // The probe stands beside the handle in the same table, so both become garbage together when
    // OnRemoveEntity clears the entry. A proxy is used because Lua 5.1 runs __gc for userdata but
    // not for tables.
    TestSimulation& sim = Start(std::string(kQuietScript) + R"(
        finalized = 0
        held = {}
        function Hold()
            local entity = RurIze:CreateEntity()
            local probe = newproxy(true)
            getmetatable(probe).__gc = function() finalized = finalized + 1 end
            held[entity:GetGUID()] = { handle = entity, probe = probe }
            return entity:GetGUID()
        end
        function OnRemoveEntity(guid) held[guid] = nil end
    )");
    lua_getglobal(L(), "Hold");
    lua_call(L(), 0, 1);
    const auto guid = static_cast<uint32_t>(lua_tonumber(L(), -1));
    lua_pop(L(), 1);
    ASSERT_TRUE(FramesUntilTheCollectorRests(sim));
    // While the entry is held, the cycles run so far must not have finalized the probe; otherwise
    // the final count would prove nothing about the removal.
    ASSERT_EQ(Eval("return tostring(finalized)"), "0");
    ASSERT_TRUE(FramesUntilTheCollectorRests(sim));  // the chunk Eval compiled is gone too

    // The removal's flush tells the scripts, which let go without allocating anything. A clock
    // that barely moves keeps a loaded machine from spending the steps' budget before the cycle
    // ends: what is tested is that the drop wakes the collector, not how fast it walks.
    sim.GetEntityManager()->GetEntityByGUID(guid)->Retire();
    // Static so that the clock's lambda can use it without a capture. It is set from the current
    // time on every run, not only when first initialized.
    static int64_t slowNow;
    slowNow = GetTimeStamp();
    SetTimeStampSource([]() -> int64_t { return ++slowNow; });
    sim.FrameUpdate(1.0f / 30.0f, false);
    sim.FrameUpdate(1.0f / 30.0f, false);
    SetTimeStampSource(nullptr);
    lua_getglobal(L(), "finalized");
    EXPECT_EQ(lua_tonumber(L(), -1), 1.0);
    lua_pop(L(), 1);
}

TEST_F(LuaHostTest, HeapStaysBoundedWhileScriptsDropGarbageEveryFrame) {
    TestSimulation& sim = Start(std::string(kQuietScript) + R"(
        function WallUpdate(dt) for i = 1, 2000 do local t = {i, {}} end end
    )");
    // One frame's garbage, in kilobytes.
    const int before = lua_gc(L(), LUA_GCCOUNT, 0);
    // The function is called once outside a frame, where the collector is stopped, so the heap's
    // growth is all that one frame's call allocates.
    lua_getglobal(L(), "WallUpdate");
    lua_pushnumber(L(), 0);
    lua_call(L(), 1, 0);
    const int perFrame = lua_gc(L(), LUA_GCCOUNT, 0) - before;
    // Makes sure that the measured garbage is of a real size, so the bound checked in the loop is
    // not met by a script that allocates next to nothing.
    ASSERT_GT(perFrame, 50);
    for (int frame = 0; frame < 300; ++frame) {
        sim.FrameUpdate(1.0f / 60.0f, false);
        // The threshold may be passed by the garbage of one frame, made before the host gets to
        // collect, but it must not pile up over the 300 frames.
        ASSERT_LE(lua_gc(L(), LUA_GCCOUNT, 0), sim.GetGCThreshold() + perFrame) << "frame " << frame;
    }
}

TEST_F(LuaHostTest, HeapGrowsAtMostByTheAllowanceUnderAnIncrementalChurn) {
    // Too little garbage a frame to reach the threshold: the per-frame cycles alone bound the heap.
    TestSimulation& sim = Start(std::string(kQuietScript) + R"(
        function WallUpdate(dt) for i = 1, 10 do local t = {i} end end
    )");
    EndlessCollectorBudget budget;
    ASSERT_TRUE(FramesUntilTheCollectorRests(sim));
    // From the end of a cycle, when the heap holds only what lives.
    for (uint64_t before = GetLuaCollectorWork(); GetLuaCollectorWork() == before;) sim.FrameUpdate(1.0f / 60.0f, false);
    const int threshold = sim.GetGCThreshold();
    // Taken at the end of a cycle, so it is the size of what lives, and everything above it in the
    // loop is garbage waiting for the next cycle.
    const size_t rest = HeapBytes(L());
    const size_t allowance = sim.GetCycleAllowance();
    const uint64_t work = GetLuaCollectorWork();
    size_t highest = 0;
    for (int frame = 0; frame < 300; ++frame) {
        sim.FrameUpdate(1.0f / 60.0f, false);
        highest = std::max(highest, HeapBytes(L()));
        ASSERT_LT(HeapBytes(L()), rest + allowance) << "frame " << frame;
    }
    // A full collection would set a new threshold, so an unchanged one means that the incremental
    // cycles were enough.
    EXPECT_EQ(sim.GetGCThreshold(), threshold) << "no full collection was needed";
    EXPECT_GT(GetLuaCollectorWork(), work);
    // Without this lower bound, a collector that ran a cycle in every frame would pass the checks
    // above as well.
    EXPECT_GT(highest, rest + allowance / 2) << "the garbage waits for the allowance";
}

}  // namespace
}  // namespace simtest
