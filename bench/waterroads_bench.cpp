// The ocean's background work and the road lookup.
//
// One OceanRenderer::Update step on a 425 x 425 map of transparent ocean: one 256 x 256 block of
// a colour blur pass, by radius. Running window sums make the step's cost independent of the
// radius (target: radius 64 within 2 times radius 2).
//
// IsOnRoad over 50 roads of 80 triangles each, through the road quadtree against testing every
// triangle (target: at least 20 times faster).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "game/components/roadmanagercomponent.h"
#include "game/level/maplayerrenderdata.h"
#include "game/level/oceanrenderer.h"
#include "maplib/tilegrid.h"
#include "mathlib/frustum.h"
#include "tests/support/tile_groups.h"
#include "util/pcg32.h"

namespace {

constexpr int kMapSize = 425;
constexpr Tile kSea = 11, kShallows = 12;

// A world whose tile types 11 and 12 are transparent ocean with their own colours.
struct OceanWorld {
    OceanWorld() {
        groups.AddRole(TileRole::Ocean, kSea, kShallows);
        groups.AddRole(TileRole::TransparentOcean, kSea, kShallows);
        for (Tile t : {kSea, kShallows}) {
            auto& layer = layers[t];
            layer = std::make_unique<MapLayerRenderData>(nullptr, nullptr, t, 0, nullptr, nullptr, nullptr);
            for (int slot = 0; slot < OceanRenderer::kTextureCount; ++slot)
                layer->SetColor(slot, t == kSea ? 0.1f : 0.6f, 0.3f, 0.7f, 1.0f);
        }
    }

    testsupport::InstalledTileGroups groups;
    std::map<Tile, std::unique_ptr<MapLayerRenderData>> layers;
};

void BM_OceanUpdateStep(benchmark::State& state) {
    OceanWorld world;
    TileGrid tiles(kMapSize, kMapSize);
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x) tiles.At(x, y) = ((x / 16 + y / 16) % 2) ? kSea : kShallows;
    OceanRenderer ocean(nullptr, nullptr);
    ocean.SetLayerLookup([&](Tile t) -> const MapLayerRenderData* { return world.layers.at(t).get(); });
    const auto radius = static_cast<int32_t>(state.range(0));
    ocean.SetBlur(0, OceanBlur{radius, 1, 0, 0});
    ocean.Initialize(tiles);
    Tile next = kSea;
    for (auto _ : state) {
        // A changed tile restarts texture 0's blur; each step after is one block of it.
        if (!ocean.IsDirty(0)) {
            state.PauseTiming();
            next = next == kSea ? kShallows : kSea;
            tiles.At(200, 200) = next;
            ocean.OnTileChanged(200, 200, 200 + 200 * kMapSize, kSea, next);
            state.ResumeTiming();
        }
        ocean.Update(0.0f);
    }
}
BENCHMARK(BM_OceanUpdateStep)->Arg(2)->Arg(64)->Unit(benchmark::kMillisecond);

// Fifty roads across a 1,600-unit world: strips of 82 vertices zig-zagging along x, 6 units wide.
class BenchRoads : public RoadManagerComponent {
public:
    BenchRoads() {
        pcg32_random_t rng{0x853C49E6748FEA9Bull, 7u * 2 + 1};
        for (int road = 0; road < 50; ++road) {
            const float x0 = -800.0f + static_cast<float>(pcg32_boundedrand_r(&rng, 1200));
            const float z0 = -800.0f + static_cast<float>(pcg32_boundedrand_r(&rng, 1600));
            BeginRoad();
            RawStrip& strip = mRoadRawData.back()[SplineVB::Center];
            for (int i = 0; i < 82; ++i)
                strip.mVertices.push_back({Vector3(x0 + 4.0f * static_cast<float>(i / 2), 0, z0 + (i % 2) * 6.0f)});
            mRoadVisData.back() = AABB(Vector3(x0, -0.1f, z0), Vector3(x0 + 160.0f, 0.1f, z0 + 6.0f));
        }
        GenerateQuadTree();
    }
};

std::vector<Vector2> QueryPoints() {
    pcg32_random_t rng{0x853C49E6748FEA9Bull, 3u * 2 + 1};
    std::vector<Vector2> points(4096);
    for (Vector2& p : points)
        p = Vector2(-800.0f + static_cast<float>(pcg32_boundedrand_r(&rng, 1600)),
                    -800.0f + static_cast<float>(pcg32_boundedrand_r(&rng, 1600)));
    return points;
}

void BM_IsOnRoadQuadTree(benchmark::State& state) {
    const BenchRoads roads;
    const std::vector<Vector2> points = QueryPoints();
    size_t i = 0;
    for (auto _ : state) {
        const Vector2& p = points[i++ % points.size()];
        benchmark::DoNotOptimize(roads.IsOnRoad(p.x, p.y));
    }
}
BENCHMARK(BM_IsOnRoadQuadTree);

void BM_IsOnRoadEveryTriangle(benchmark::State& state) {
    const BenchRoads roads;
    const std::vector<Vector2> points = QueryPoints();
    size_t i = 0;
    for (auto _ : state) {
        const Vector2& p = points[i++ % points.size()];
        bool on = false;
        for (const RoadTriangle& t : roads.GetTriangles())
            if (PointInTriangle2D(p, Vector2(t.p[0], t.p[1]), Vector2(t.p[2], t.p[3]), Vector2(t.p[4], t.p[5]))) {
                on = true;
                break;
            }
        benchmark::DoNotOptimize(on);
    }
}
BENCHMARK(BM_IsOnRoadEveryTriangle);

}  // namespace
