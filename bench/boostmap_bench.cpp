// World generation's graph phases on a synthetic recipe-like graph, at the 425 x 425 map a
// large world uses: the layout (one step, then the whole 1 + blanks + 100 step sequence), the
// Voronoi pass over the committed sites, and the conversion of the cells to tiles.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "maplib/boostmap/boostmap.h"
#include "maplib/tilegrid.h"
#include "util/pcg32.h"

namespace {
constexpr int kMapSide = 425;

// Areas in a chain, each a hub with rooms around it; the last room of an area leads on to the
// next area's hub. Every room is painted.
void BuildGraph(BoostMap& map, int areas, int roomsPerArea) {
    map.AddNode("root", nullptr, 1, PackedColour(), 0, 5);
    for (int a = 0; a < areas; ++a) {
        const std::string hub = "area" + std::to_string(a);
        map.AddChild(hub, "root", static_cast<uint16_t>(3 + a % 5), PackedColour(), 0, 5);
        for (int r = 0; r < roomsPerArea; ++r) {
            const std::string room = hub + ":room" + std::to_string(r);
            map.AddChild(room, hub, static_cast<uint16_t>(3 + (a + r) % 5), PackedColour(), r == 2 ? 2 : 0, 5);
            map.AddLink(hub, room);
            if (r > 0 && r % 2 == 0) map.AddLink(room, hub + ":room" + std::to_string(r - 1));
        }
        if (a + 1 < areas)
            map.AddLink(hub + ":room" + std::to_string(roomsPerArea - 1), "area" + std::to_string(a + 1));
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

}  // namespace
