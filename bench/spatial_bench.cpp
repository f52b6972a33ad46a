// Entity finding against a brute-force scan of every entity: FindEntities (cached tags),
// FindEntitiesUncached and the scan at 10k and 50k entities spread over an 800 x 800 area, with
// radius 20 and 40; and the cost of keeping the grid current while 10k entities move.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "game/components/transformcomponent.h"
#include "simlib/entityfinder.h"
#include "simlib/entitymanager.h"
#include "simlib/entityspatialgrid.h"
#include "simlib/simulation.h"

namespace {

// Positions are drawn around the origin, so x and z each run from -400 to 400 and y stays 0.
constexpr float kWorldSize = 800.0f;
constexpr uint32_t kTagCount = 8;
constexpr int kCentres = 1024;

// Deriving from Simulation gives access to mEntityManager, so the Transform pool is registered,
// and the manager reset, before any caller can create an entity.
class BenchSimulation : public Simulation {
public:
    BenchSimulation() : Simulation(nullptr) {
        mEntityManager->GetFactory().RegisterPool<TransformComponent>(4096);
        mEntityManager->Reset();
    }
};

// A populated world and the query points and filter the benchmarks cycle through.
struct World {
    explicit World(int count) {
        cEntityManager& manager = *sim.GetEntityManager();
        // A fixed seed gives the same world and the same query points on every run, so timings of
        // different runs compare like with like.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> place(-kWorldSize / 2, kWorldSize / 2);
        for (int i = 0; i < count; ++i) {
            Entity* e = manager.CreateEntity();
            manager.AddComponent<TransformComponent>(e)->SetPosition({place(rng), 0.0f, place(rng)});
            // Tags run from 1 to 8. The two draws may give the same tag, so some entities carry
            // just one distinct tag.
            e->AddTag(1 + rng() % kTagCount);
            e->AddTag(1 + rng() % kTagCount);
        }
        manager.PostUpdate();
        for (Vector3& c : centres) c = {place(rng), 0.0f, place(rng)};
        // An entity passes with tag 1 and without tag 2. With two draws from eight that is 49/64 -
        // 36/64 = 13/64, about one entity in five.
        must.Add(1);
        cant.Add(2);
    }

    BenchSimulation sim;
    Vector3 centres[kCentres];
    TagSet must, cant;
};

// Both worlds are built on the first call, whichever is asked for, and live until the program
// ends. Callers fetch them before their timed loop and must not move or remove entities, since
// later runs query the same worlds. Any count other than 10000 gets the large one.
World& WorldOf(int count) {
    static World small(10000);
    static World large(50000);
    return count == 10000 ? small : large;
}

// Passed as the third benchmark argument, so results are labelled method 0, 1 or 2 in this order.
enum Method { kCached, kUncached, kBruteForce };

// Replaces the contents of out with the matches, nearest first. The time therefore includes the
// sort as well as the scan.
void BruteForce(cEntityManager& manager, const Vector3& centre, float radius, const TagFilter& filter,
                std::vector<Entity*>& out) {
    out.clear();
    // Comparing squares avoids a square root per entity. With radius 20 the limit is 400, and an
    // entity offset by (12, 0, 16) has exactly 400 and is still kept.
    const float radiusSq = radius * radius;
    for (Entity* e : manager.GetEntities()) {
        // The distance test comes before the tag test, so tags are looked at only for the few
        // entities inside the circle.
        if (e->IsRetired() || (e->GetWorldPosition() - centre).LengthSquared() > radiusSq) continue;
        if (PassesTagFilter(const_cast<TagSet&>(e->GetTags()), filter)) out.push_back(e);
    }
    std::sort(out.begin(), out.end(), [&centre](const Entity* a, const Entity* b) {
        return (a->GetWorldPosition() - centre).LengthSquared() < (b->GetWorldPosition() - centre).LengthSquared();
    });
}

void BM_FindEntities(benchmark::State& state) {
    World& world = WorldOf(static_cast<int>(state.range(0)));
    const float radius = static_cast<float>(state.range(1));
    const auto method = static_cast<Method>(state.range(2));
    cEntityManager& manager = *world.sim.GetEntityManager();
    // Reused by all iterations, so its storage can grow once and then be kept.
    std::vector<Entity*> out;
    size_t found = 0;
    int i = 0;
    for (auto _ : state) {
        const Vector3& centre = world.centres[i++ % kCentres];
        switch (method) {
            case kCached:
                manager.FindEntities(centre, radius, &world.must, &world.cant, nullptr, out);
                break;
            case kUncached:
                manager.FindEntitiesUncached(centre, radius, &world.must, &world.cant, nullptr, out);
                break;
            case kBruteForce:
                BruteForce(manager, centre, radius, {&world.must, &world.cant, nullptr}, out);
                break;
        }
        found += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Average matches per query, a check that the three methods find the same amount. For 10,000
    // entities and radius 20 the circle covers about 0.2% of the area, so some 20 entities, of
    // which about 4 pass the tags; queries near the border find fewer.
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// Registers 2 x 2 x 3 = 12 runs, with arguments in the order in which BM_FindEntities reads its
// ranges.
void FindArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"entities", "radius", "method"});
    for (int count : {10000, 50000})
        for (int radius : {20, 40})
            for (int method : {kCached, kUncached, kBruteForce}) b->Args({count, radius, method});
}
BENCHMARK(BM_FindEntities)->Apply(FindArguments)->Unit(benchmark::kMicrosecond);

// Every entity takes one step per frame (a walking pace of 0.2 units, or a run of 2 units):
// the Transform reports each move and the entity manager re-files the entity in its grid.
void BM_MoveEntities10k(benchmark::State& state) {
    // A simulation of its own, because moving entities in the shared worlds would change what the
    // search benchmarks measure.
    BenchSimulation sim;
    cEntityManager& manager = *sim.GetEntityManager();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> place(-kWorldSize / 2, kWorldSize / 2);
    std::uniform_real_distribution<float> turn(-1.0f, 1.0f);
    // Benchmark arguments are integers, so the step is given in tenths: 2 means 0.2 units and 20
    // means 2 units.
    const float step = static_cast<float>(state.range(0)) / 10.0f;
    std::vector<TransformComponent*> movers;
    std::vector<Vector3> velocity;
    for (int i = 0; i < 10000; ++i) {
        Entity* e = manager.CreateEntity();
        movers.push_back(manager.AddComponent<TransformComponent>(e));
        movers.back()->SetPosition({place(rng), 0.0f, place(rng)});
        velocity.push_back(Vector3(turn(rng), 0.0f, turn(rng)).Normalised() * step);
    }
    manager.PostUpdate();
    for (auto _ : state) {
        for (size_t i = 0; i < movers.size(); ++i) {
            Vector3 p = movers[i]->GetLocalPosition() + velocity[i];
            // Turns the entity round at the border without clamping it. From x = 399.9 with
            // velocity 0.2 it is placed at 400.1 and comes back to 399.9 on the next frame, so it
            // strays by at most one step.
            if (p.x < -kWorldSize / 2 || p.x > kWorldSize / 2) velocity[i].x = -velocity[i].x;
            if (p.z < -kWorldSize / 2 || p.z > kWorldSize / 2) velocity[i].z = -velocity[i].z;
            movers[i]->SetPosition(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(movers.size()));
}
BENCHMARK(BM_MoveEntities10k)->ArgName("step_x10")->Arg(2)->Arg(20)->Unit(benchmark::kMicrosecond);

// The grid's own share of those moves: each item keeps its slot, as an entity does.
void BM_GridMove10k(benchmark::State& state) {
    EntitySpatialGrid grid(cEntityManager::kGridCellSize);
    // Same seed and same order of draws as BM_MoveEntities10k, so both walk the same kind of paths
    // and the difference in time is what the Transform and the entity manager add.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> place(-kWorldSize / 2, kWorldSize / 2);
    std::uniform_real_distribution<float> turn(-1.0f, 1.0f);
    const float step = static_cast<float>(state.range(0)) / 10.0f;
    // The grid is given the addresses of these elements, so the vector must not be resized while
    // the grid is in use.
    std::vector<int> items(10000);
    std::vector<EntitySpatialGrid::Slot> slots(items.size());
    std::vector<Vector3> position, velocity;
    for (size_t i = 0; i < items.size(); ++i) {
        position.push_back({place(rng), 0.0f, place(rng)});
        velocity.push_back(Vector3(turn(rng), 0.0f, turn(rng)).Normalised() * step);
        // The first Move, with a fresh slot, files the item; the timed loop hands the same slot
        // back on each later move.
        grid.Move(&items[i], position[i], slots[i]);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < items.size(); ++i) {
            position[i] = position[i] + velocity[i];
            if (position[i].x < -kWorldSize / 2 || position[i].x > kWorldSize / 2) velocity[i].x = -velocity[i].x;
            if (position[i].z < -kWorldSize / 2 || position[i].z > kWorldSize / 2) velocity[i].z = -velocity[i].z;
            grid.Move(&items[i], position[i], slots[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_GridMove10k)->ArgName("step_x10")->Arg(2)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
