// What scripts pay to use entities: one Entity method call (against a plain Lua call as the
// floor, apart and side by side), the first call of each handle after an entity was destroyed
// elsewhere (the handle then looks its entity up), and creating and removing entities from script.
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>

#include <lua.hpp>

#include "game/gloamreachsim.h"
#include "gamelib/game.h"
#include "simlib/entitymanager.h"
#include "systemlib/manifestmanager.h"
#include "tests/game/playing_game.h"
#include "util/event.h"

namespace {

// What the game's simulation finds in a running game before it is made.
struct BenchGame {
    BenchGame() {
        application.HandTo(game);
        game.SetEventDispatchers(&events, nullptr);
    }
    ApplicationObjects application;
    PlayingGame game;
    cEventDispatcher events;
};

// The game's simulation with a script state but no scripts of the game.
class BenchSimulation : private BenchGame, public GloamreachSim {
public:
    BenchSimulation() : GloamreachSim(&game) {
        CreateLuaState();
        Run(R"lua(
            function OnRemoveEntity(guid) Ents[guid] = nil end
            function PushEntityEvent() end
            function OnEntityWake() end
            function OnEntitySleep() end
        )lua");
    }

    // Compiles a chunk once; Call runs it.
    int Compile(const std::string& code) {
        lua_State* L = GetLuaState();
        if (luaL_loadstring(L, code.c_str()) != 0) return LUA_NOREF;
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }
    void Call(int chunk) {
        lua_State* L = GetLuaState();
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        if (lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
    }
    void Run(const std::string& code) { Call(Compile(code)); }
};

constexpr int kCallsPerIteration = 10000;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_PlainLuaCall(benchmark::State& state) {
    BenchSimulation sim;
    sim.Run("local t = {} function t:GetGUID() return 1 end plain = t");
    const int loop = sim.Compile("local e = plain for i = 1, 10000 do e:GetGUID() end");
    for (auto _ : state) sim.Call(loop);
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(BM_PlainLuaCall);

void BM_EntityMethodCall(benchmark::State& state) {
    BenchSimulation sim;
    sim.Run("handle = RurIze:CreateEntity()");
    sim.GetEntityManager()->PostUpdate();
    const int loop = sim.Compile("local e = handle for i = 1, 10000 do e:GetGUID() end");
    for (auto _ : state) sim.Call(loop);
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(BM_EntityMethodCall);

// The two loops above in one simulation, taking turns within each iteration, in the thread's CPU
// time: a slower stretch of a shared machine (seconds long, and it can double a repetition's
// time) then weighs on both sides alike instead of on the repetitions of one. entity_vs_plain is
// the entity call's time over the plain call's.
void BM_EntityMethodCallVsPlain(benchmark::State& state) {
    BenchSimulation sim;
    sim.Run("local t = {} function t:GetGUID() return 1 end plain = t");
    sim.Run("handle = RurIze:CreateEntity()");
    sim.GetEntityManager()->PostUpdate();
    const int loops[2] = {sim.Compile("local e = plain for i = 1, 10000 do e:GetGUID() end"),
                          sim.Compile("local e = handle for i = 1, 10000 do e:GetGUID() end")};
    double seconds[2] = {0.0, 0.0};
    int turn = 0;
    for (auto _ : state) {
        // Each goes first every other iteration.
        for (int k = 0; k < 2; ++k) {
            const int which = (turn + k) % 2;
            const double start = ThreadCpuSeconds();
            sim.Call(loops[which]);
            seconds[which] += ThreadCpuSeconds() - start;
        }
        turn ^= 1;
    }
    state.counters["entity_vs_plain"] = seconds[1] / seconds[0];
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration * 2);
}
BENCHMARK(BM_EntityMethodCallVsPlain);

// Every handle's first call after a destruction looks its entity up among range(0) entities.
void BM_FirstCallAfterADestruction(benchmark::State& state) {
    BenchSimulation sim;
    const int count = static_cast<int>(state.range(0));
    sim.Run("handles = {} for i = 1, " + std::to_string(count) + " do handles[i] = RurIze:CreateEntity() end");
    sim.GetEntityManager()->PostUpdate();
    const int churn = sim.Compile("RurIze:CreateEntity():Retire()");
    const int loop = sim.Compile("local h = handles for i = 1, 1000 do h[i]:GetGUID() end");
    for (auto _ : state) {
        state.PauseTiming();
        sim.Call(churn);
        sim.GetEntityManager()->PostUpdate();  // one entity destroyed: the epoch moves
        lua_gc(sim.GetLuaState(), LUA_GCCOLLECT, 0);
        state.ResumeTiming();
        sim.Call(loop);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FirstCallAfterADestruction)->Arg(1000)->Arg(50000);

// Per entity: CreateEntity, a tag, a Transform, the flush, Retire and the flush that destroys it.
void BM_CreateAndRemoveFromScript(benchmark::State& state) {
    BenchSimulation sim;
    const int create = sim.Compile(R"lua(
        batch = {}
        for i = 1, 1000 do
            local e = RurIze:CreateEntity()
            e:AddTag("bench")
            e:AddTransform()
            batch[i] = e
        end
    )lua");
    const int retire = sim.Compile("for i = 1, 1000 do batch[i]:Retire() end batch = nil");
    for (auto _ : state) {
        sim.Call(create);
        sim.GetEntityManager()->PostUpdate();
        sim.Call(retire);
        sim.GetEntityManager()->PostUpdate();
        state.PauseTiming();
        lua_gc(sim.GetLuaState(), LUA_GCCOLLECT, 0);  // the host's collector would take the handles
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_CreateAndRemoveFromScript)->Unit(benchmark::kMicrosecond);

}  // namespace
