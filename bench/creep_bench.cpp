// Ground creep and path finding: a creep step on a 425 x 425 map with 8 players and 50 spawners
// against copying its grid (target: at most 3 times the copy); a 100-cell line test against
// testing the same cells one by one (target: at most 2 times); and one tick's 100 search
// expansions whose lists start with about 1,000 nodes against one whose lists start nearly empty
// (target: at most 2 times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "game/components/groundcreepcomponent.h"
#include "game/components/groundcreepentitycomponent.h"
#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/pathfindercomponent.h"
#include "game/components/pathsearch.h"
#include "game/components/transformcomponent.h"
#include "gamelib/game.h"
#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "util/pcg32.h"

namespace {

// Used for both the world's map and the bare grids of the copy benchmark, so a creep step and a
// copy cover the same 425 x 425 = 180,625 cells.
constexpr int kSize = 425;

// Hands out a plain list that World fills with its eight players.
class PlayersNetwork : public NetworkService {
public:
    const std::vector<User>& GetUsers() const override { return users; }
    std::vector<User> users;
};

struct BenchGame : cGame {
    NetworkService& GetNetworkService() override { return network; }
    PlayersNetwork network;
};

class World {
public:
    // The logger and the tile groups are installed before the simulation and the map are created.
    // Tiles 1 to 9 count as land and 10 to 12 as ocean; the map below uses just 1 and 10.
    World() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        const uint32_t land = mGroups.AddTileGroup(0);
        mGroups.SetValidTileRange(land, 1, 9);
        mGroups.SetRoleGroup(TileRole::Land, land);
        const uint32_t ocean = mGroups.AddTileGroup(0);
        mGroups.SetValidTileRange(ocean, 10, 12);
        mGroups.SetRoleGroup(TileRole::Ocean, ocean);
        InstallTileGroupManager(&mGroups);
        mSim = std::make_unique<Simulation>(&mGame);
        ComponentFactory& factory = manager().GetFactory();
        // The pool sizes leave room to spare: the world, 8 players and 50 spawners make 59
        // transforms, and 50 spawners go into the pool of 64.
        factory.RegisterPool<TransformComponent>(128);
        factory.RegisterPool<MapComponent>(1);
        factory.RegisterPool<MapLayerManagerComponent>(1);
        factory.RegisterPool<GroundCreepComponent>(1);
        factory.RegisterPool<GroundCreepEntityComponent>(64);
        factory.RegisterPool<PathfinderComponent>(1);

        Entity* world = manager().CreateEntity();
        manager().AddComponent<TransformComponent>(world);
        map = manager().AddComponent<MapComponent>(world);
        manager().AddComponent<MapLayerManagerComponent>(world);
        map->SetSize(kSize, kSize);
        // Land with lakes: about one tile in eight is ocean.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                map->GetTileGrid().At(x, y) = ((x / 6) * 7 + (y / 6) * 3) % 8 == 0 ? Tile{10} : Tile{1};
        creep = manager().AddComponent<GroundCreepComponent>(world);
        pathfinder = manager().AddComponent<PathfinderComponent>(world);
        world->CallPrefabConstructionComplete();
        manager().PostUpdate();
        creep->AddRenderLayer(0);

        // A fixed seed puts players and spawners at the same places in every run, so timings can
        // be compared.
        pcg32_srand(74);
        auto place = [&](float spread) {
            Entity* entity = manager().CreateEntity();
            // boundedrand(1000) gives 0 to 999, so a spread of 1200 yields -600 to 598.8. Drawing
            // x and z in separate statements fixes their order; as arguments of one call it would
            // be unspecified, and the layout could change with the compiler.
            const float x = (static_cast<float>(pcg32_boundedrand(1000)) / 1000.0f - 0.5f) * spread;
            const float z = (static_cast<float>(pcg32_boundedrand(1000)) / 1000.0f - 0.5f) * spread;
            manager().AddComponent<TransformComponent>(entity)->SetPosition(Vector3(x, 0.0f, z));
            return entity;
        };
        // Each user gets a bit of its own: 1, 2, 4 and so on up to 128.
        for (int i = 0; i < 8; ++i) mGame.network.users.push_back({uint64_t{1} << i, place(1200.0f)});
        for (int i = 0; i < 50; ++i)
            manager().AddComponent<GroundCreepEntityComponent>(place(1600.0f))->SetRadius(8.0f + pcg32_boundedrand(16));
        manager().PostUpdate();
    }
    // The simulation goes first, while the tile groups and the logger it was built with are still
    // installed. Both globals point at members of this object, so they are cleared before those
    // members die.
    ~World() {
        mSim.reset();
        InstallTileGroupManager(nullptr);
        SetLogger(nullptr);
    }
    cEntityManager& manager() { return *mSim->GetEntityManager(); }

    // Not owned: the components belong to the simulation's entity manager and are gone once mSim
    // is reset.
    MapComponent* map = nullptr;
    GroundCreepComponent* creep = nullptr;
    PathfinderComponent* pathfinder = nullptr;

private:
    Logger mLogger;
    TileGroupManager mGroups;
    BenchGame mGame;
    std::unique_ptr<Simulation> mSim;
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so the set-up is
// not measured. The one world is shared: creep grown by BM_CreepStep is still there for benchmarks
// that run later.
World& TheWorld() {
    static World world;
    return world;
}

void BM_CreepStep(benchmark::State& state) {
    World& world = TheWorld();
    for (int i = 0; i < 8; ++i) world.creep->Step(false);  // grown into its steady state
    for (auto _ : state) world.creep->Step(false);
}
BENCHMARK(BM_CreepStep)->Unit(benchmark::kMicrosecond);

void BM_CreepGridCopy(benchmark::State& state) {
    TileGrid from(kSize, kSize), to(kSize, kSize);
    for (auto _ : state) {
        // Nothing reads the copy, so its pointer goes to DoNotOptimize to keep the compiler from
        // dropping the work.
        std::copy_n(from.Tiles(), from.CellCount(), to.Tiles());
        benchmark::DoNotOptimize(to.Tiles());
    }
}
BENCHMARK(BM_CreepGridCopy)->Unit(benchmark::kMicrosecond);

// A 100-cell row of path tiles (ocean allowed and creep ignored, so every cell is tested).
constexpr int kLineRow = 4 * 200 + 1, kLineFrom = 4 * 10;

void BM_IsClearLine(benchmark::State& state) {
    World& world = TheWorld();
    const PathSearchOptions options{true, false, true, false};
    // Both ends count: cells 40 to 139 of row 801 are 100 cells, the same ones BM_IsCellClearCells
    // walks. The options must match there too, or the two times are not comparable.
    const PathNode from{PathNode::kPathTile, kLineFrom, kLineRow}, to{PathNode::kPathTile, kLineFrom + 99, kLineRow};
    for (auto _ : state) benchmark::DoNotOptimize(world.pathfinder->IsClear(from, to, options));
}
BENCHMARK(BM_IsClearLine);

void BM_IsCellClearCells(benchmark::State& state) {
    World& world = TheWorld();
    const PathSearchOptions options{true, false, true, false};
    for (auto _ : state) {
        bool clear = true;
        // The call stands left of &&, so it runs even after a blocked cell; the other way round,
        // the loop would stop testing at the first one.
        for (int x = kLineFrom; x < kLineFrom + 100; ++x)
            clear = world.pathfinder->IsCellClear(PathNode::kPathTile, x, kLineRow, options) && clear;
        benchmark::DoNotOptimize(clear);
    }
}
BENCHMARK(BM_IsCellClearCells);

// One tick's 100 expansions of a search across the map, after `prerun` untimed expansions.
void BM_SearchTick(benchmark::State& state) {
    World& world = TheWorld();
    PathSearchProblem problem;
    problem.pathfinder = world.pathfinder;
    problem.options.allowOcean = true;
    problem.startPoint = Vector3(-800.0f, 0.0f, -780.0f);
    problem.endPoint = Vector3(800.0f, 0.0f, 790.0f);
    world.pathfinder->GetNodeFromPoint(problem.startPoint, problem.start);
    world.pathfinder->GetNodeFromPoint(problem.endPoint, problem.goal);
    problem.valid = true;
    size_t nodes = 0;
    // Each iteration starts a new search and brings it to the wanted size with the clock stopped,
    // so only the one SearchStep of a tick's budget is meant to be timed.
    for (auto _ : state) {
        state.PauseTiming();
        AStarSearch<PathSearchProblem> engine;
        engine.InitiateSearch(problem);
        engine.SearchStep(static_cast<uint32_t>(state.range(0)));
        // Counted before the timed step, so the counter shows how long the lists were when it
        // began; the last iteration's value is reported.
        nodes = engine.GetOpenCount() + engine.GetClosedCount();
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.SearchStep(PathfinderComponent::kExpansionsPerTick));
        state.PauseTiming();
        // The engine is destroyed at the end of the loop body, after timing has resumed. Resetting
        // it while the clock is stopped keeps the cost of the reset out of the result.
        engine.Reset();
        state.ResumeTiming();
    }
    state.counters["nodes_at_start"] = static_cast<double>(nodes);
}
// The argument is the number of untimed expansions: 0 and 1 start with nearly empty lists, 160
// with long ones.
BENCHMARK(BM_SearchTick)->Arg(0)->Arg(1)->Arg(160)->Unit(benchmark::kMicrosecond);

}  // namespace
