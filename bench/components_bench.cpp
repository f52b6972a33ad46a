// The per-entity cost of a server tick for entities with a Transform, an AnimState and a Network
// component: moving and turning each, advancing its animation, and building its delta update.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/components/animstatecomponent.h"
#include "game/components/networkcomponent.h"
#include "game/components/transformcomponent.h"
#include "gamelib/game.h"
#include "networklib/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "tests/game/playing_game.h"

namespace {

constexpr int kEntities = 10000;

class World {
public:
    World() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        mNet.SetRoles(true, false);
        mGame.SetNetworkManager(&mNet);
        mSim = std::make_unique<Simulation>(&mGame);
        cEntityManager& manager = *mSim->GetEntityManager();
        manager.GetFactory().RegisterPool<TransformComponent>(kEntities);
        manager.GetFactory().RegisterPool<AnimStateComponent>(kEntities);
        manager.GetFactory().RegisterPool<cNetworkComponent>(kEntities);
        for (int i = 0; i < kEntities; ++i) {
            Entity* e = manager.CreateEntity();
            auto* transform = manager.AddComponent<TransformComponent>(e);
            transform->SetFacingModel(TransformComponent::kFourFaced, false);
            transform->SetPosition({static_cast<float>(i % 100), 0.0f, static_cast<float>(i / 100)});
            manager.AddComponent<AnimStateComponent>(e)->PlayAnimation(HashedString("idle"), true);
            manager.AddComponent<cNetworkComponent>(e);
            mEntities.push_back(e);
        }
    }
    ~World() { SetLogger(nullptr); }

    // One tick: every entity moves, turns and animates; then its delta update is built and the
    // tick's dirty state folded away.
    void Tick(int tick) {
        for (Entity* e : mEntities) {
            auto* transform = static_cast<TransformComponent*>(e->GetTransformComponent());
            transform->OffsetPosition({0.1f, 0.0f, 0.0f});
            transform->SetRotation(static_cast<float>(tick % 360), true, true);
            static_cast<AnimStateComponent*>(e->GetAnimStateComponent())->Update(1.0f / 30.0f);
        }
        for (Entity* e : mEntities) {
            auto* network = static_cast<cNetworkComponent*>(e->GetNetworkComponent());
            RakNet::SerializeParameters parameters;
            parameters.whenLastSerialized = 1;
            benchmark::DoNotOptimize(network->Serialize(&parameters));
            network->OnUserReplicaPreSerializeTick();
        }
    }

private:
    Logger mLogger;
    cNetworkManager mNet;
    PlayingGame mGame;
    std::unique_ptr<Simulation> mSim;
    std::vector<Entity*> mEntities;
};

void BM_ServerTickPerEntity(benchmark::State& state) {
    static World world;
    int tick = 0;
    for (auto _ : state) world.Tick(++tick);
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_ServerTickPerEntity)->Unit(benchmark::kMillisecond);

}  // namespace
