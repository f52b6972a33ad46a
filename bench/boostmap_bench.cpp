// World generation's graph phases on a synthetic recipe-like graph, at the 425 x 425 map a
// large world uses: the layout (one step, then the whole 1 + blanks + 100 step sequence), the
// Voronoi pass over the committed sites, the conversion of the cells to tiles, and the passes
// over the tile map: landmasses, islands, connectivity and roads. Each runs once per world.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "maplib/boostmap/boostmap.h"
#include "maplib/boostmap/graphpathsearch.h"
#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "util/pcg32.h"

namespace {
constexpr int kMapSide = 425;

// Areas in a chain, each a hub with rooms around it; the last room of an area leads on to the
// next area's hub. Every room is painted; the first and last hubs are the main road's ends.
std::string HubName(int area, int areas) {
    return area == 0 ? "BoarCourt" : area == areas - 1 ? "BoarHamlet" : "area" + std::to_string(area);
}

void BuildGraph(BoostMap& map, int areas, int roomsPerArea) {
    map.AddNode("root", nullptr, 1, PackedColour(), 0, 5);
    for (int a = 0; a < areas; ++a) {
        const std::string hub = HubName(a, areas);
        map.AddChild(hub, "root", static_cast<uint16_t>(3 + a % 5), PackedColour(), 0, 5);
        for (int r = 0; r < roomsPerArea; ++r) {
            const std::string room = hub + ":room" + std::to_string(r);
            map.AddChild(room, hub, static_cast<uint16_t>(3 + (a + r) % 5), PackedColour(), r == 2 ? 2 : 0, 5);
            map.AddLink(hub, room);
            if (r > 0 && r % 2 == 0) map.AddLink(room, hub + ":room" + std::to_string(r - 1));
        }
        if (a + 1 < areas) map.AddLink(hub + ":room" + std::to_string(roomsPerArea - 1), HubName(a + 1, areas));
    }
}

// The whole layout a recipe's one-call generation runs.
void LayOut(BoostMap& map) {
    map.InitializeNodePoints();
    map.GenerateVoronoiMap(1);
    map.AddEmptyNodesPass();
    map.GenerateVoronoiMap(100);
}

// Laid out, committed and scaled into the map, ready for the tile conversion.
void Commit(BoostMap& map) {
    const int32_t side = std::max(map.GetSitesWidth(20), map.GetSitesHeight(20));
    map.SetWorldSize(side, side);
    map.FitSitesToWorld(1.0f, 1.0f);
    map.SetWorldSize(kMapSide, kMapSide);
    map.FitSitesToWorld(static_cast<float>(kMapSide) / side, static_cast<float>(kMapSide) / side);
}

std::unique_ptr<BoostMap> CommittedWorld(int areas) {
    pcg32_srand(1);
    auto map = std::make_unique<BoostMap>(257, 257);
    BuildGraph(*map, areas, 6);
    LayOut(*map);
    Commit(*map);
    return map;
}

int Vertices(const BoostMap& map) { return static_cast<int>(boost::num_vertices(map.GetGraph())); }

void BM_LayoutStep(benchmark::State& state) {
    pcg32_srand(1);
    BoostMap map(257, 257);
    BuildGraph(map, static_cast<int>(state.range(0)), 6);
    map.InitializeNodePoints();
    for (auto _ : state) map.LayoutStep();
    state.counters["vertices"] = Vertices(map);
}
BENCHMARK(BM_LayoutStep)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_WholeLayout(benchmark::State& state) {
    int vertices = 0;
    for (auto _ : state) {
        pcg32_srand(1);
        BoostMap map(257, 257);
        BuildGraph(map, static_cast<int>(state.range(0)), 6);
        LayOut(map);
        vertices = Vertices(map);
    }
    state.counters["vertices"] = vertices;
}
BENCHMARK(BM_WholeLayout)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VoronoiPass(benchmark::State& state) {
    std::unique_ptr<BoostMap> map = CommittedWorld(static_cast<int>(state.range(0)));
    for (auto _ : state) map->BuildVoronoiCells();
    state.counters["vertices"] = Vertices(*map);
}
BENCHMARK(BM_VoronoiPass)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_ConvertToTileMap(benchmark::State& state) {
    std::unique_ptr<BoostMap> map = CommittedWorld(static_cast<int>(state.range(0)));
    TileGrid tiles(kMapSide, kMapSide), flags(kMapSide, kMapSide);
    for (auto _ : state) map->ConvertToTileMap(tiles, flags, nullptr, nullptr);
    state.counters["vertices"] = Vertices(*map);
    state.SetItemsProcessed(state.iterations() * kMapSide * kMapSide);
}
BENCHMARK(BM_ConvertToTileMap)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

// Tile groups where the impassable fill between rooms counts as no tile, so connecting lines
// and roads cross it; rooms are land.
struct PaintedWorld {
    static constexpr Tile kWall = 1, kRoad = 9;
    TileGroupManager groups;
    std::unique_ptr<BoostMap> map;
    TileGrid tiles{kMapSide, kMapSide}, flags{kMapSide, kMapSide};

    explicit PaintedWorld(int areas, bool landmasses = true) {
        InstallTileGroupManager(&groups);
        const uint32_t land = groups.AddTileGroup(0);
        groups.SetValidTileRange(land, 3, 7);
        groups.SetRoleGroup(TileRole::Land, land);
        const uint32_t walls = groups.AddTileGroup(0);
        groups.SetValidTileRange(walls, 0, kWall);
        groups.SetRoleGroup(TileRole::Impassable, walls);
        groups.SetRoleGroup(TileRole::Invalid, walls);
        groups.SetDefaultImpassableTile(kWall);
        map = CommittedWorld(areas);
        map->SetImpassableTile(kWall);
        map->ConvertToTileMap(tiles, flags, nullptr, nullptr);
        if (landmasses) map->GenerateLandmasses();
    }
    ~PaintedWorld() { InstallTileGroupManager(nullptr); }
};

// A first run on a fresh world: a second one would append every node to its landmass again.
void BM_Landmasses(benchmark::State& state) {
    int vertices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<PaintedWorld>(static_cast<int>(state.range(0)), false);
        state.ResumeTiming();
        world->map->GenerateLandmasses();
        world->map->MergeConnectedLandmasses(true);
        state.PauseTiming();
        vertices = Vertices(*world->map);
        world.reset();
        state.ResumeTiming();
    }
    state.counters["vertices"] = vertices;
}
BENCHMARK(BM_Landmasses)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_SeparateIslands(benchmark::State& state) {
    PaintedWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state) world.map->SeparateIslands(world.tiles, world.flags, nullptr, nullptr);
    state.counters["vertices"] = Vertices(*world.map);
}
BENCHMARK(BM_SeparateIslands)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond);

// All phases with force; the roads are computed in the first run and read from the cache after.
void BM_ForceConnectivity(benchmark::State& state) {
    PaintedWorld world(static_cast<int>(state.range(0)));
    for (auto _ : state)
        world.map->ForceConnectivity(world.tiles, world.flags, nullptr, nullptr, PaintedWorld::kRoad, true, 0);
    state.counters["vertices"] = Vertices(*world.map);
}
BENCHMARK(BM_ForceConnectivity)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond);

// What computing the roads costs: the distance table and the main road's search.
void BM_RoadSearch(benchmark::State& state) {
    PaintedWorld world(static_cast<int>(state.range(0)));
    uint32_t start = 0, target = 0;
    world.map->FindVerticesByName("BoarCourt", "BoarHamlet", start, target);
    size_t length = 0;
    for (auto _ : state) {
        const DistanceMatrix distances = world.map->ComputeDistanceMatrix();
        GraphPathSearch search({&distances, start, target});
        search.Step(1000);
        length = search.GetPath().size();
    }
    state.counters["path"] = static_cast<double>(length);
    state.counters["vertices"] = Vertices(*world.map);
}
BENCHMARK(BM_RoadSearch)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond);

// The roads' strips and rasterisation at the iterations a recipe would ask.
void BM_DrawRoads(benchmark::State& state) {
    PaintedWorld world(static_cast<int>(state.range(0)));
    size_t roads = 0;
    for (auto _ : state) {
        world.map->DrawRoads(world.tiles, world.flags, PaintedWorld::kRoad, 8, {2, 4, 1, 2}, true);
        roads = world.map->GetRoads(true).size();
    }
    state.counters["roads"] = static_cast<double>(roads);
    state.counters["vertices"] = Vertices(*world.map);
}
BENCHMARK(BM_DrawRoads)->Arg(4)->Arg(12)->Unit(benchmark::kMicrosecond);

}  // namespace
