// The world collision mesh of a 425 x 425 island map in chunks of 16 tiles: building every chunk,
// against rebuilding the chunks one tile change marks (a coast tile in the corner of four chunks).
#include <benchmark/benchmark.h>

#include <cmath>

#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/physicsworld.h"
#include "simlib/worldcollisionmesh.h"

namespace {

constexpr int kSize = 425;
constexpr Tile kLand = 1;
constexpr Tile kOcean = 2;

// Land inside a wavy circle, ocean around it: a coast through most chunk rows and columns.
struct IslandMap {
    IslandMap() : grid(kSize, kSize) {
        land = groups.AddTileGroup(0);
        ocean = groups.AddTileGroup(0);
        groups.SetValidTileRange(land, kLand, kLand);
        groups.SetValidTileRange(ocean, kOcean, kOcean);
        InstallTileGroupManager(&groups);
        const float centre = kSize / 2.0f;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const float dx = x - centre, dy = y - centre;
                const float angle = std::atan2(dy, dx);
                const float shore = 170.0f + 18.0f * std::sin(5 * angle) + 9.0f * std::sin(13 * angle);
                grid.At(x, y) = std::sqrt(dx * dx + dy * dy) < shore ? kLand : kOcean;
            }
    }
    ~IslandMap() { InstallTileGroupManager(nullptr); }

    TileGroupManager groups;
    uint32_t land = 0, ocean = 0;
    TileGrid grid;
    PhysicsWorld physics{nullptr};
};

void BM_CollisionMeshBuildAllChunks(benchmark::State& state) {
    IslandMap map;
    WorldCollisionMesh mesh(1, map.land, true, map.ocean, true, 0.25f, 16, map.physics.GetDynamicsWorld());
    mesh.AttachMap(&map.grid, nullptr);
    for (auto _ : state) {
        mesh.Init();
        mesh.BuildAllChunks();
    }
    state.counters["chunks"] = static_cast<double>(mesh.GetChunkCount());
}
BENCHMARK(BM_CollisionMeshBuildAllChunks)->Unit(benchmark::kMillisecond);

void BM_CollisionMeshRebuildAfterOneTileChange(benchmark::State& state) {
    IslandMap map;
    WorldCollisionMesh mesh(1, map.land, true, map.ocean, true, 0.25f, 16, map.physics.GetDynamicsWorld());
    mesh.SetMap(&map.grid, nullptr);
    // A coast tile in the corner of its chunk, where a change marks four chunks.
    int x = -1, y = -1;
    for (int ty = 15; ty < kSize - 1 && x < 0; ty += 16)
        for (int tx = 15; tx < kSize - 1 && x < 0; tx += 16)
            if (map.grid.At(tx, ty) == kLand &&
                (map.grid.At(tx + 1, ty) == kOcean || map.grid.At(tx, ty + 1) == kOcean))
                x = tx, y = ty;
    if (x < 0) {
        state.SkipWithError("no coast tile in a chunk corner");
        return;
    }
    map.grid.At(x, y) = kOcean;
    mesh.OnTileChanged(x, y, kLand, kOcean);
    state.counters["marked"] = static_cast<double>(mesh.GetDirtyChunks().size());
    mesh.RebuildDirtyChunks();
    for (auto _ : state) {
        const Tile old = map.grid.At(x, y);
        const Tile next = old == kLand ? kOcean : kLand;
        map.grid.At(x, y) = next;
        mesh.OnTileChanged(x, y, old, next);
        mesh.RebuildDirtyChunks();
    }
}
BENCHMARK(BM_CollisionMeshRebuildAfterOneTileChange)->Unit(benchmark::kMicrosecond);

}  // namespace
