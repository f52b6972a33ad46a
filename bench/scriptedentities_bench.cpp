// The dedicated server's tick with scripted entities: each entity (Transform and Network) has a
// Lua function of its own that the script's Update calls every tick, doing the sample's stone
// step (read the position, advance its own clock, nudge x by 0.001 * sin(t), set the position).
// A world with none and one with 5,000 run in the same process, alternately, 600 ticks of 1/30 s
// each, timed in the thread's CPU time. The counters give the median cost of one entity's step,
// (CPU at 5,000 - CPU at 0) / (5,000 * ticks), its ratio to the anchor of 1.4 us a step, and the
// median empty tick. The InScene variant gives the simulation the game's scene, as the server's
// game does: every entity's node is a child of the world root's quadtree, which hears of every
// move, and nothing ever collects the scene on a server.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "game/gloamreachsim.h"
#include "game/render/scene.h"
#include "gamelib/game.h"
#include "systemlib/manifestmanager.h"
#include "systemlib/processflavour.h"
#include "tests/game/playing_game.h"
#include "util/event.h"

namespace {

constexpr float kTick = 1.0f / 30.0f;
constexpr int kTicks = 600;
constexpr int kEntities = 5000;
constexpr int kRounds = 5;
constexpr double kAnchorStepMicroseconds = 1.4;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string MainScript(int entities) {
    return R"lua(
        function OnRemoveEntity(guid) Ents[guid] = nil end
        function PushEntityEvent() end
        function OnEntityWake() end
        function OnEntitySleep() end
        function WallUpdate(dt) end
        function StaticUpdate(dt) end
        function PostUpdate(dt) end
        function PostPhysicsWallUpdate(dt) end

        local steps = {}
)lua" + std::string(benchsupport::kStoneStepScript) +
           R"lua(
        function Start()
            for i = 1, )lua" +
           std::to_string(entities) + R"lua( do
                local entity = RurIze:CreateEntity()
                local transform = entity:AddTransform()
                entity:AddNetwork()
                transform:SetPosition(i, 0, 0)
                steps[#steps + 1] = make_step(transform, { t = i * 0.01 })
            end
        end
        function Update(dt)
            for i = 1, #steps do
                steps[i](dt)
            end
        end
    )lua";
}

// The game's simulation on a data folder whose main script makes the entities.
class ScriptedWorld {
public:
    ScriptedWorld(int entities, bool inScene) : mData(MainScript(entities)) {
        mGame.SetEventDispatchers(&mEvents, nullptr);
        mSim = std::make_unique<GloamreachSim>(mApplication.HandTo(mGame));
        if (inScene) mSim->SetScene(&mScene);
        if (!mSim->Reset()) std::abort();
        Tick();  // the first frame also runs what Start left
    }
    ~ScriptedWorld() { mSim.reset(); }

    // CPU seconds for the ticks, one tick a frame.
    double Run(int ticks) {
        const double start = ThreadCpuSeconds();
        for (int i = 0; i < ticks; ++i) Tick();
        return ThreadCpuSeconds() - start;
    }

    void Tick() {
        mSim->ClearFirstPostUpdateOfFrame();
        mSim->FrameUpdate(kTick, false);
    }

private:
    benchsupport::ScriptDataFolder mData;
    ApplicationObjects mApplication;
    PlayingGame mGame;
    cEventDispatcher mEvents;
    Scene mScene;  // outlives the simulation, whose entities' nodes it holds
    std::unique_ptr<GloamreachSim> mSim;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void ScriptedEntitySteps(benchmark::State& state, bool inScene) {
    SetProcessFlavour(ProcessFlavour::DedicatedServer);
    std::vector<double> empty, full, steps;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double none = ScriptedWorld(0, inScene).Run(kTicks);
            const double many = ScriptedWorld(kEntities, inScene).Run(kTicks);
            empty.push_back(none / kTicks * 1e6);
            full.push_back(many / kTicks * 1e6);
            steps.push_back((many - none) / (static_cast<double>(kEntities) * kTicks) * 1e6);
        }
    }
    const double step = Median(steps);
    state.counters["step_us"] = step;
    state.counters["step_vs_anchor"] = step / kAnchorStepMicroseconds;
    state.counters["empty_tick_us"] = Median(empty);
    state.counters["tick_5000_us"] = Median(full);
    SetProcessFlavour(ProcessFlavour::Client);
}

void BM_ScriptedEntityStep(benchmark::State& state) { ScriptedEntitySteps(state, false); }
BENCHMARK(BM_ScriptedEntityStep)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScriptedEntityStepInScene(benchmark::State& state) { ScriptedEntitySteps(state, true); }
BENCHMARK(BM_ScriptedEntityStepInScene)->Iterations(1)->Unit(benchmark::kMillisecond);

// The empty world's tick alone, for profiling what a tick costs before any entity. Ticks are
// timed by the benchmark's clock: reading the thread's CPU clock around each one would cost a
// system call, more than the tick itself.
void BM_EmptyTick(benchmark::State& state) {
    SetProcessFlavour(ProcessFlavour::DedicatedServer);
    ScriptedWorld world(0, false);
    for (auto _ : state) world.Tick();
    SetProcessFlavour(ProcessFlavour::Client);
}
BENCHMARK(BM_EmptyTick)->Unit(benchmark::kMicrosecond);

}  // namespace
