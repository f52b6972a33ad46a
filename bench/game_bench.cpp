// One game frame with range(0) entities that each have a Transform and a Network component: the
// game object's steps around the simulation (network clock, online managers, sound, broadcast
// stream) with the simulation's frame, against the simulation's frame alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "game/gloamreachsim.h"
#include "gamelib/game.h"
#include "systemlib/manifestmanager.h"
#include "util/event.h"

namespace {

constexpr float kFrameTime = 1.0f / 60.0f;

// A data folder whose main script makes the entities at start and does nothing per frame.
class PopulatedGame {
public:
    explicit PopulatedGame(int entities) : mData(MainScript(entities)) {
        mGame.SetEventDispatchers(&mEvents, nullptr);
        mSim = std::make_unique<GloamreachSim>(&mGame);
        if (!mSim->Reset()) std::abort();
    }
    ~PopulatedGame() { mSim.reset(); }

    void SimulationFrame() {
        mSim->ClearFirstPostUpdateOfFrame();
        mSim->FrameUpdate(kFrameTime, false);
    }
    void GameFrame() {
        mGame.UpdateOnlineManagers(kFrameTime);
        SimulationFrame();
        mGame.UpdateServices();
    }

private:
    static std::string MainScript(int entities) {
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

    benchsupport::ScriptDataFolder mData;
    ManifestManager mManifests;
    cGame mGame;
    cEventDispatcher mEvents;
    std::unique_ptr<GloamreachSim> mSim;
};

void BM_SimulationFrameUpdate(benchmark::State& state) {
    PopulatedGame game(static_cast<int>(state.range(0)));
    for (auto _ : state) game.SimulationFrame();
}
BENCHMARK(BM_SimulationFrameUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_GameUpdate(benchmark::State& state) {
    PopulatedGame game(static_cast<int>(state.range(0)));
    for (auto _ : state) game.GameFrame();
}
BENCHMARK(BM_GameUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
