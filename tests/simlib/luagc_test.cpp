// The collector under the host's control: stopped, stepped against a wall-clock budget.
#include <gtest/gtest.h>

#include <cstdlib>

#include "simlib/luaruntime.h"
#include "simlib/luatest.h"
#include "systemlib/timer.h"

namespace {

using luatest::ScriptState;

// Builds `live` small tables that stay reachable and `garbage` that do not.
void Populate(ScriptState& state, int live, int garbage) {
    std::string code = "keep = {} for i = 1, " + std::to_string(live) + " do keep[i] = {i} end " + "for i = 1, " +
                       std::to_string(garbage) + " do local t = {i, tostring(i)} end";
    ASSERT_EQ(state.Run(code), "");
}

// Whether the heap ever shrank while the script allocated: only a collection step frees.
bool HeapShrinksWhileAllocating(ScriptState& state) {
    EXPECT_EQ(state.Run(R"(
        shrank = false
        local last = collectgarbage("count")
        for i = 1, 20000 do
            local t = {i, {}, "s" .. i}
            local now = collectgarbage("count")
            if now < last then shrank = true end
            last = now
        end
    )"),
              "");
    lua_getglobal(state.L(), "shrank");
    bool shrank = lua_toboolean(state.L(), -1) != 0;
    lua_pop(state.L(), 1);
    return shrank;
}

TEST(LuaCollector, StoppedCollectorNeverStepsFromAllocations) {
    ScriptState state;
    LuaGc(state.L(), LUA_GCSTOP, 0);
    EXPECT_FALSE(HeapShrinksWhileAllocating(state));

    // Explicit steps and full collections, from the host or a script, leave it stopped.
    LuaGc(state.L(), LUA_GCSTEP, 0);
    LuaGc(state.L(), LUA_GCCOLLECT, 0);
    ASSERT_EQ(state.Run("collectgarbage('step') collectgarbage('collect') collectgarbage('restart')"), "");
    EXPECT_FALSE(HeapShrinksWhileAllocating(state));
}

TEST(LuaCollector, AutomaticSwitchLetsAllocationsStepTheCollector) {
    ScriptState state;
    LuaGc(state.L(), LUA_GCSTOP, 0);
    EXPECT_EQ(LuaGc(state.L(), kLuaGcSetAutomatic, 1), 0);
    EXPECT_TRUE(HeapShrinksWhileAllocating(state));
    LuaGc(state.L(), kLuaGcSetAutomatic, 0);
    LuaGc(state.L(), LUA_GCCOLLECT, 0);
    EXPECT_FALSE(HeapShrinksWhileAllocating(state));
}

TEST(LuaCollector, BudgetedStepEndsNearItsBudgetAndStepsFinishACycle) {
    ScriptState state;
    lua_State* L = state.L();
    LuaGc(L, LUA_GCSTOP, 0);
    Populate(state, 50000, 200000);
    const float previousBudget = GetLuaCollectionBudget();
    SetLuaCollectionBudget(0.001f);

    const int before = lua_gc(L, LUA_GCCOUNT, 0);
    // A counter that moves 0.1 ms at every reading: the step must end after about ten readings
    // (each after a few units of work), far from the end of the cycle.
    static int64_t fakeNow;
    static int readings;
    fakeNow = 0;
    readings = 0;
    SetTimeStampSource([]() -> int64_t {
        ++readings;
        return fakeNow += 100000;
    });
    int finished = LuaGc(L, LUA_GCSTEP, 0);
    const int readingsInStep = readings;
    SetTimeStampSource(nullptr);
    EXPECT_EQ(finished, 0) << "one millisecond does not cover this heap";
    EXPECT_GE(readingsInStep, 10);
    EXPECT_LE(readingsInStep, 12);

    int steps = 1;
    while (!finished && steps < 100000) {
        finished = LuaGc(L, LUA_GCSTEP, 0);
        ++steps;
    }
    EXPECT_EQ(finished, 1);
    EXPECT_GT(steps, 2);
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), before) << "the garbage was freed";
    EXPECT_FALSE(HeapShrinksWhileAllocating(state)) << "still stopped after the steps";
    SetLuaCollectionBudget(previousBudget);
}

TEST(LuaCollector, ScriptStepRunsOneBudgetedStep) {
    ScriptState state;
    LuaGc(state.L(), LUA_GCSTOP, 0);
    Populate(state, 1000, 1000);
    EXPECT_EQ(state.Run(R"(
        local cycles = 0
        for i = 1, 100000 do
            if collectgarbage("step") then cycles = cycles + 1 break end
        end
        assert(cycles == 1, "a cycle ends after some steps")
    )"),
              "");
}

// Every simulation's collection policy sets the budget, so only a fresh process shows where it
// starts: the threadsafe style runs the check in a newly started copy of this program.
TEST(LuaCollectorDeathTest, BudgetStartsAtHalfAMillisecond) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(GetLuaCollectionBudget() == 0.0005f ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
