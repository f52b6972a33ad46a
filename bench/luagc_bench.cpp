// The budgeted collector over 50 MB of live script data: the cost of one budgeted step (its
// wall time against the 1 ms budget) and of a full collection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "simlib/luaruntime.h"

namespace {

constexpr double kLiveMegabytes = 50.0;
constexpr float kBudget = 0.001f;

// A stopped state holding about 50 MB of tables, strings and numbers, as a world's scripts do.
lua_State* NewPopulatedState() {
    lua_State* L = luaL_newstate();
    InstallLuaRuntimeChanges(L);
    LuaGc(L, LUA_GCSTOP, 0);
    luaL_dostring(L, R"(
        world = {}
        local i = 0
        while collectgarbage("count") < 50 * 1024 do
            i = i + 1
            world[i] = {guid = i, prefab = "evergreen_" .. (i % 97), x = i * 0.5, z = -i, tags = {"tree", "burnable"}}
        end
    )");
    return L;
}

// Garbage the scripts leave in a frame: short-lived tables and strings.
void MakeFrameGarbage(lua_State* L) { luaL_dostring(L, "for i = 1, 2000 do local t = {i, 'g' .. i} end"); }

void BM_BudgetedStep(benchmark::State& state) {
    lua_State* L = NewPopulatedState();
    SetLuaCollectionBudget(kBudget);
    double worstOverrun = 0, cycles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MakeFrameGarbage(L);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        cycles += LuaGc(L, LUA_GCSTEP, 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worstOverrun = std::max(worstOverrun, seconds - kBudget);
    }
    state.counters["worst_overrun_us"] = worstOverrun * 1e6;
    state.counters["cycles_finished"] = cycles;
    state.counters["heap_MB"] = lua_gc(L, LUA_GCCOUNT, 0) / 1024.0;
    lua_close(L);
}
BENCHMARK(BM_BudgetedStep)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_FullCollection(benchmark::State& state) {
    lua_State* L = NewPopulatedState();
    for (auto _ : state) {
        state.PauseTiming();
        MakeFrameGarbage(L);
        state.ResumeTiming();
        LuaGc(L, LUA_GCCOLLECT, 0);
    }
    state.counters["heap_MB"] = lua_gc(L, LUA_GCCOUNT, 0) / 1024.0;
    lua_close(L);
}
BENCHMARK(BM_FullCollection)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
