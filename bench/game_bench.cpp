// One game frame with range(0) entities that each have a Transform and a Network component:
// cGame::Update of a started game with all its managers and services (network clock and hold,
// online managers, the update-time ring, the simulation's frame, the game's hook, the game service,
// sound and the broadcast stream), against the simulation's frame alone. The target is a ratio of
// at most 1.1 at 10,000 entities.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "game/gloamreachsim.h"
#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "simlib/simulation.h"
#include "tests/game/playing_game.h"

namespace {

constexpr float kFrameTime = 1.0f / 60.0f;

std::string MainScript(int entities) {
    return R"(
        function OnRemoveEntity(guid) Ents[guid] = nil end
        function PushEntityEvent() end
        function OnEntityWake() end
        function OnEntitySleep() end
        function WallUpdate(dt) end
        function StaticUpdate(dt) end
        function Update(dt) end
        function PostUpdate(dt) end
        function PostPhysicsWallUpdate(dt) end
        function Start()
            for i = 1, )" +
           std::to_string(entities) + R"( do
                local e = RurIze:CreateEntity()
                e:AddTransform()
                e:AddNetwork()
            end
        end
    )";
}

// The game object as the programs make it, started on the game's simulation.
class BenchGame : public cGame {
protected:
    Simulation* CreateSimulation() override { return new GloamreachSim(this); }
};

class StartedGame {
public:
    explicit StartedGame(int entities) : mData(MainScript(entities)) {
        SetRenderCommandsInline(true);
        mApplication.HandTo(mGame);
        if (!mGame.StartPlaying()) std::abort();
        mGame.Update(kFrameTime);  // the first frame also runs what Start left
    }
    ~StartedGame() { SetRenderCommandsInline(false); }

    void GameFrame() { mGame.Update(kFrameTime); }
    void SimulationFrame() {
        Simulation& simulation = *mGame.GetSimulation();
        simulation.ClearFirstPostUpdateOfFrame();
        simulation.FrameUpdate(kFrameTime, false);
    }

private:
    benchsupport::ScriptDataFolder mData;
    ApplicationObjects mApplication;
    BenchGame mGame;
};

void BM_SimulationFrameUpdate(benchmark::State& state) {
    StartedGame game(static_cast<int>(state.range(0)));
    for (auto _ : state) game.SimulationFrame();
}
BENCHMARK(BM_SimulationFrameUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_GameUpdate(benchmark::State& state) {
    StartedGame game(static_cast<int>(state.range(0)));
    for (auto _ : state) game.GameFrame();
}
BENCHMARK(BM_GameUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
