// Frames of an empty simulation, and the cost of one guarded script call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <lua.hpp>

#include "bench/bench_support.h"
#include "simlib/simulation.h"

namespace {

// A data folder whose main script defines every engine entry point and does nothing in them.
class EmptyGame {
public:
    EmptyGame() {
        mSim = std::make_unique<Simulation>(nullptr);
        if (!mSim->Reset()) std::abort();
    }
    ~EmptyGame() { mSim.reset(); }
    Simulation& sim() { return *mSim; }

private:
    benchsupport::ScriptDataFolder mData{R"(
        function Start() end
        function WallUpdate(dt) end
        function StaticUpdate(dt) end
        function Update(dt) end
        function PostUpdate(dt) end
        function PostPhysicsWallUpdate(dt) end
        function Nothing(a) end
    )"};
    std::unique_ptr<Simulation> mSim;
};

// One frame of 1/60 s: the wall update, the collection step and half a tick on average.
void BM_EmptySimulationFrame(benchmark::State& state) {
    EmptyGame game;
    for (auto _ : state) benchmark::DoNotOptimize(game.sim().FrameUpdate(1.0f / 60.0f, false));
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptySimulationFrame);

// A guarded call of a global that takes one number and does nothing.
void BM_CallLua(benchmark::State& state) {
    EmptyGame game;
    lua_State* L = game.sim().GetLuaState();
    lua_getglobal(L, "Nothing");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushnumber(L, 1.0);
        benchmark::DoNotOptimize(game.sim().CallLua(1, 0));
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}
BENCHMARK(BM_CallLua);

}  // namespace
