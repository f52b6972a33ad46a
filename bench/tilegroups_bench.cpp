// Nanoseconds per tile-group query (a role query and a query of a fetched group), alone and
// while another thread keeps configuring the same manager, as the world-generation scripts do
// while the map is being drawn.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "maplib/tilegroupmanager.h"

namespace {

// Groups and roles shaped like a game's: a few ranges, a derived group, some exclusions.
void Configure(TileGroupManager& m) {
    const uint32_t land = m.AddTileGroup(0);
    m.SetValidTileRange(land, 1, 40);
    m.AddInvalidTile(land, 7);
    const uint32_t ocean = m.AddTileGroup(0);
    m.SetValidTileRange(ocean, 200, 210);
    const uint32_t deep = m.AddTileGroup(ocean);
    m.AddValidTile(deep, 255);
    const uint32_t invalid = m.AddTileGroup(0);
    m.SetValidTileRange(invalid, 0, 0);
    m.AddValidTile(invalid, 0xFFFF);
    m.SetRoleGroup(TileRole::Land, land);
    m.SetRoleGroup(TileRole::Ocean, ocean);
    m.SetRoleGroup(TileRole::TransparentOcean, deep);
    m.SetRoleGroup(TileRole::Invalid, invalid);
}

void Query(benchmark::State& state, TileGroupManager& m) {
    const TileGroup* deep = m.FindGroup(3);
    uint32_t tile = 0, hits = 0;
    for (auto _ : state) {
        const Tile t = static_cast<Tile>(tile++ & 0x1FF);
        hits += m.IsLandTile(t) + m.IsInvalidTile(t) + deep->Contains(t);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * 3);
}

void BM_TileGroupQueries(benchmark::State& state) {
    TileGroupManager m;
    Configure(m);
    Query(state, m);
}
BENCHMARK(BM_TileGroupQueries);

void BM_TileGroupQueriesBesideConfiguration(benchmark::State& state) {
    TileGroupManager m;
    Configure(m);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> changes{0};
    std::thread configurer([&] {
        for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            const Tile t = static_cast<Tile>(i & 0x1FF);
            m.AddValidTile(1, t);
            m.RemoveValidTile(1, t);
            m.SetValidTileRange(2, 200, static_cast<Tile>(210 + (i & 15)));
            m.AddInvalidTile(2, 205);
            m.RemoveInvalidTile(2, 205);
            changes.fetch_add(5, std::memory_order_relaxed);
        }
    });
    Query(state, m);
    stop = true;
    configurer.join();
    state.counters["changes"] = benchmark::Counter(static_cast<double>(changes.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TileGroupQueriesBesideConfiguration)->UseRealTime();

// A script's chain of groups each derived from the one before (state.range(0) deep), then the
// first group's range set to every tile: each group of the chain republishes all 65,536 tiles.
void BM_TileGroupDeepChainRange(benchmark::State& state) {
    TileGroupManager m;
    const uint32_t first = m.AddTileGroup(0);
    uint32_t id = first;
    for (int64_t i = 1; i < state.range(0); ++i) id = m.AddTileGroup(id);
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        m.SetValidTileRange(first, 0, wide ? 0xFFFF : 0);
    }
    benchmark::DoNotOptimize(m.FindGroup(id)->Contains(0x8000));
}
BENCHMARK(BM_TileGroupDeepChainRange)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
