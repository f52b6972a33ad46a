// Entity lifetime and update-pass costs: creating and retiring 10k entities through the flush,
// and one update pass over 50k entities of which 5k are awake.
#include <benchmark/benchmark.h>

#include "game/components/transformcomponent.h"
#include "simlib/component.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

namespace {

class Ticker : public cComponent {
public:
    static constexpr uint32_t kComponentID = 0x1234;
    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Ticker"; }
    void Update(float dt) override { mTime += dt; }
    float mTime = 0.0f;
};

class BenchSimulation : public Simulation {
public:
    BenchSimulation() : Simulation(nullptr) {
        mEntityManager->GetFactory().RegisterPool<Ticker>(1024);
        mEntityManager->GetFactory().RegisterPool<TransformComponent>(1024);
        mEntityManager->Reset();
    }
};

void BM_CreateAndRetire10k(benchmark::State& state) {
    BenchSimulation sim;
    cEntityManager& manager = *sim.GetEntityManager();
    std::vector<Entity*> entities(10000);
    for (auto _ : state) {
        for (Entity*& e : entities) {
            e = manager.CreateEntity();
            manager.AddComponent<TransformComponent>(e);
            manager.AddComponent<Ticker>(e);
        }
        manager.PostUpdate();
        for (Entity* e : entities) e->Retire();
        manager.PostUpdate();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entities.size()));
}
BENCHMARK(BM_CreateAndRetire10k)->Unit(benchmark::kMillisecond);

// 50k entities: 5k on a lattice within the wake range of the sleep focus at the origin, the
// others far away, asleep.
void BM_UpdatePass50kWith5kAwake(benchmark::State& state) {
    BenchSimulation sim;
    cEntityManager& manager = *sim.GetEntityManager();
    manager.RegisterForUpdate(Ticker::kComponentID, true);
    const float spacing = 0.6f;
    for (int i = 0; i < 50000; ++i) {
        Entity* e = manager.CreateEntity();
        const float x = static_cast<float>(i % 50) * spacing;
        const float z = static_cast<float>(i / 50) * spacing;
        manager.AddComponent<TransformComponent>(e)->SetPosition({x, 0.0f, i < 5000 ? z : z + 500.0f});
        manager.AddComponent<Ticker>(e);
    }
    manager.PostUpdate();
    state.counters["awake"] = static_cast<double>(manager.GetTypeRecord(Ticker::kComponentID)->mAwakeComponents.size());
    for (auto _ : state) manager.Update(0.033333335f);
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_UpdatePass50kWith5kAwake)->Unit(benchmark::kMicrosecond);

}  // namespace
