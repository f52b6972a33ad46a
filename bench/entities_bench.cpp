// Entity lifetime and update-pass costs: creating and retiring 10k entities through the flush,
// one update pass over 50k entities of which 5k are awake, and what the passes' and GUID
// look-ups' profiler zones cost while nothing is recorded.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/components/transformcomponent.h"
#include "simlib/component.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "util/profiler.h"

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

// The zones of a tick's five passes (sixteen wall-update walks of 64 awake components each) and
// of 10k GUID look-ups, with no profiler (argument 0) and with one that records nothing (1): the
// two should not differ beyond the noise.
void BM_TickPassesProfilerOff(benchmark::State& state) {
    Profiler profiler;
    if (state.range(0)) SetProfiler(&profiler);
    BenchSimulation sim;
    cEntityManager& manager = *sim.GetEntityManager();
    for (int i = 0; i < 16; ++i) manager.RegisterForWallUpdate(Ticker::kComponentID, true);
    manager.RegisterForUpdate(Ticker::kComponentID, true);
    for (int i = 0; i < 64; ++i) {
        Entity* e = manager.CreateEntity();
        manager.AddComponent<TransformComponent>(e)->SetPosition({static_cast<float>(i % 8), 0.0f, 0.0f});
        manager.AddComponent<Ticker>(e);
    }
    manager.PostUpdate();
    for (auto _ : state) {
        manager.StaticUpdate(0.033333335f);
        manager.Update(0.033333335f);
        manager.PostUpdate();
        manager.WallUpdate(0.033333335f);
        manager.PostPhysicsWallUpdate(0.033333335f);
    }
    SetProfiler(nullptr);
}
BENCHMARK(BM_TickPassesProfilerOff)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GuidLookupsProfilerOff(benchmark::State& state) {
    Profiler profiler;
    if (state.range(0)) SetProfiler(&profiler);
    BenchSimulation sim;
    cEntityManager& manager = *sim.GetEntityManager();
    std::vector<uint32_t> guids;
    for (int i = 0; i < 10000; ++i) guids.push_back(manager.CreateEntity()->GetGUID());
    manager.PostUpdate();
    for (auto _ : state)
        for (uint32_t guid : guids) benchmark::DoNotOptimize(manager.GetEntityByGUID(guid));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(guids.size()));
    SetProfiler(nullptr);
}
BENCHMARK(BM_GuidLookupsProfilerOff)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
