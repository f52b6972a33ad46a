// The host's cost per simulation tick with many players: networked entities (Network and
// Transform) and users whose player entities stand among them, every entity within 60 units of
// every player, 5 % of the entities moved each tick. A tick runs the sleep check the moves ask
// for (the grid visits around each player and the per-user sleep bits); the replication pass
// runs on every second tick, as it does at the default tick rate of 15 updates a second over 30
// simulation ticks. BM_HostTick is that tick; the other two measure its parts alone (the
// replication pass over two ticks' moves). Each runs at 1,000 and 10,000 entities with 8 and 32
// users, so that the growth of the cost with each shows.
//
// The budget: a quarter of one core at 30 ticks a second is 8.33 ms of CPU per tick for all the
// host does in the tick's two frames; 10,000 entities and 32 users is the case it is set for.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/host_bench_support.h"
#include "game/components/networkcomponent.h"
#include "game/components/transformcomponent.h"
#include "networklib/replication/networkreplicamanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"

namespace {

constexpr float kPi = 3.14159265f;

struct HostWorld : benchsupport::HostSimulation {
    std::vector<Entity*> entities;
    std::vector<Vector3> homes;
    int movedPerTick;
    size_t next = 0;
    int ticks = 0;

    // The benchmark's arguments: the number of entities, then of users.
    explicit HostWorld(const benchmark::State& state)
        : HostWorld(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))) {}
    HostWorld(int entityCount, int users) : HostSimulation("hostsleep-bench"), movedPerTick(entityCount * 5 / 100) {
        net.SetSimulation(sim.get());
        cEntityManager& manager = this->manager();
        manager.GetFactory().RegisterPool<cNetworkComponent>(entityCount + users);
        manager.GetFactory().RegisterPool<TransformComponent>(entityCount + users);
        // The players on a ring of radius 30, the entities in a disc of radius 28 around its
        // centre: no entity is farther than 58 units from any player.
        for (int user = 0; user < users; ++user) {
            const float angle = 2.0f * kPi * static_cast<float>(user) / static_cast<float>(users);
            benchsupport::AddUser(net, user, true)
                .SetPlayerEntity(Make({30.0f * std::cos(angle), 0.0f, 30.0f * std::sin(angle)}));
        }
        for (int i = 0; i < entityCount; ++i) {
            // A sunflower spiral fills the disc evenly.
            const float r = 28.0f * std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(entityCount));
            const float angle = static_cast<float>(i) * 2.39996323f;
            homes.push_back({r * std::cos(angle), 0.0f, r * std::sin(angle)});
            entities.push_back(Make(homes.back()));
        }
        manager.Flush();
        // Settled: every entity constructed at every user.
        for (int i = 0; i < 4; ++i) Tick(true);
        bytes = 0;
    }
    cEntityManager& manager() { return *sim->GetEntityManager(); }

    Entity* Make(const Vector3& position) {
        Entity* e = manager().CreateEntity();
        e->SetPrefabName("thing");
        manager().AddComponent<cNetworkComponent>(e);
        manager().AddComponent<TransformComponent>(e)->SetPosition(position);
        net.ReferenceReplica(e);
        return e;
    }
    // 5 % of the entities step a little around their home, as walkers do.
    void Move() {
        ++ticks;
        const float offset = 0.5f * std::sin(0.1f * static_cast<float>(ticks));
        for (int i = 0; i < movedPerTick; ++i) {
            const size_t at = next++ % entities.size();
            const Vector3& home = homes[at];
            entities[at]->GetComponent<TransformComponent>()->SetPosition({home.x + offset, home.y, home.z});
        }
    }
    void SleepCheck() { manager().CheckSleepers(); }
    void Tick(bool replicate) {
        Move();
        SleepCheck();
        if (replicate) net.GetReplicaManager().RunPass();
    }
};

void BM_HostTick(benchmark::State& state) {
    HostWorld world(state);
    for (auto _ : state) world.Tick(world.ticks % 2 == 1);
    state.counters["bytes_per_client_per_tick"] =
        static_cast<double>(world.bytes) / static_cast<double>(state.iterations()) / static_cast<double>(state.range(1));
}

void BM_HostSleepCheck(benchmark::State& state) {
    HostWorld world(state);
    for (auto _ : state) {
        world.Move();
        world.SleepCheck();
    }
}

// The measured pass, apart from the settling ones, so that a profiler can take it alone
// (valgrind --tool=callgrind --toggle-collect='*MeasuredPass*').
[[gnu::noinline]] void MeasuredPass(HostWorld& world) { world.net.GetReplicaManager().RunPass(); }

void BM_HostReplicationPass(benchmark::State& state) {
    HostWorld world(state);
    for (auto _ : state) {
        state.PauseTiming();
        world.Move();
        world.Move();
        state.ResumeTiming();
        MeasuredPass(world);
    }
}

void EntitiesAndUsers(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"entities", "users"})->ArgsProduct({{1000, 10000}, {8, 32}})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_HostTick)->Apply(EntitiesAndUsers);
BENCHMARK(BM_HostSleepCheck)->Apply(EntitiesAndUsers);
BENCHMARK(BM_HostReplicationPass)->Apply(EntitiesAndUsers);

}  // namespace
