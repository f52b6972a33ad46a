// Regions per second of a full ground build: four edge-style layers over a 425 x 425 map of four
// tile types in blobs, as the map builds them once it is finalised. The renderer takes each
// region's vertices and keeps nothing, so what is measured is the mesh building.
//
// The ground renderer's two layer passes over the same layers on the null device, against issuing
// the same region draws directly: what the renderer adds per region (lookup, culling, binds).
// Targets, in time: a still view (every region seen) within 1.1 times; a view that moves each
// frame low over a part of the map, heading along the map or turned from it, within 2 times; one
// moving over the whole map within 1.5 times.
//
// Fill after Finalize on a finalised map (4 layers, 2 wall builders, no frame draining the
// queues), 425 x 425 against 64 x 64: the time per tile must not grow with the map (target: the
// large map within 2 times the small one's per-tile time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/level/maplayerrenderdata.h"
#include "game/level/maprenderer.h"
#include "maplib/tilegroupmanager.h"
#include "mathlib/frustum.h"
#include "simlib/scenegraphnode.h"
#include "maplib/tilegrid.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderer.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "gamelib/game.h"
#include "systemlib/logger.h"

namespace {

class CountingRenderer : public Renderer {
public:
    CountingRenderer() : Renderer(std::make_unique<NullRenderDevice>()) {}
    ResourceHandle CreateVertexBuffer(BufferUsage, uint32_t count, uint32_t, const void*) override {
        vertices += count;
        return static_cast<ResourceHandle>(buffers++);
    }
    void ReleaseVertexBuffer(ResourceHandle) override {}
    uint64_t vertices = 0;
    uint32_t buffers = 0;
};

std::string Atlas() {
    std::string xml = "<Atlas><Texture filename=\"mask.tex\"/><Elements>";
    for (int n = 1; n <= 48; ++n) {
        if (n == 17) continue;
        for (int variant = 0; variant < 2; ++variant)
            xml += "<Element name=\"" + std::to_string(n) + "\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/>";
    }
    return xml + "</Elements></Atlas>";
}

constexpr int kSize = 425;

void FillBlobs(TileGrid& tiles, TileGrid& data) {
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Blobs of about eight tiles of four types, with variants.
            tiles.At(x, y) = static_cast<Tile>(1 + ((x / 8) * 7 + (y / 8) * 13 + ((x ^ y) & 4) / 4) % 4);
            data.At(x, y) = static_cast<Tile>(((x * 31 + y * 17) & 0xF) << 8);
        }
}

void BM_BuildAllRegions(benchmark::State& state) {
    TileGrid tiles(kSize, kSize), data(kSize, kSize);
    FillBlobs(tiles, data);
    CountingRenderer renderer;
    const std::string atlas = Atlas();
    std::vector<std::unique_ptr<MapLayerRenderData>> layers;
    LayerOrderMap order;
    for (Tile type = 1; type <= 4; ++type) {
        layers.push_back(std::make_unique<MapLayerRenderData>(&renderer, nullptr, type, 0, "a", "b", "c"));
        layers.back()->LoadAtlas(atlas.c_str());
        order[type] = type;
    }
    const int64_t regionsPerBuild = static_cast<int64_t>(tiles.RegionsAcross()) * tiles.RegionsDown() * 4;
    for (auto _ : state) {
        for (auto& layer : layers) layer->BuildAllRegions(&renderer, tiles, &data, &order);
    }
    state.SetItemsProcessed(state.iterations() * regionsPerBuild);
    state.counters["vertices_per_build"] = static_cast<double>(renderer.vertices) / state.iterations();
}
BENCHMARK(BM_BuildAllRegions)->Unit(benchmark::kMillisecond);

// Four built layers in a layer manager, and the region buffers they hold.
struct BuiltLayers {
    BuiltLayers() {
        InstallTileGroupManager(&groups);
        FillBlobs(tiles, data);
        manager.SetServices(&renderer, nullptr);
        const std::string atlas = Atlas();
        LayerOrderMap order;
        for (Tile type = 1; type <= 4; ++type) {
            const ResourceHandle handle = manager.CreateRenderLayer(type, "a", "b", "c");
            manager.GetLayer(handle)->LoadAtlas(atlas.c_str());
            handles.push_back(handle);
            order[type] = type;
        }
        manager.RebuildAllLayers(&renderer, tiles, &data, handles, &order);
    }
    ~BuiltLayers() { InstallTileGroupManager(nullptr); }
    TileGroupManager groups;
    TileGrid tiles{kSize, kSize}, data{kSize, kSize};
    CountingRenderer renderer;
    MapLayerManagerComponent manager;
    std::vector<uint32_t> handles;
};

void BM_LayerPasses(benchmark::State& state) {
    BuiltLayers built;
    MapRenderer ground(&built.renderer, "a", "b", "c", nullptr);
    ground.SetLayerManager(&built.manager);
    const ViewData view{};
    for (auto _ : state) {
        ground.DrawGroundLayers(built.renderer, Matrix4(), view, built.handles, INVALID_RESOURCE_HANDLE, true, true);
        ground.DrawGroundLayers(built.renderer, Matrix4(), view, built.handles, INVALID_RESOURCE_HANDLE, true, false);
    }
}
BENCHMARK(BM_LayerPasses)->Unit(benchmark::kMicrosecond);

// The same draws with nothing around them: every region buffer of every layer, both passes.
void BM_RegionDrawsDirectly(benchmark::State& state) {
    BuiltLayers built;
    const ViewData view{};
    const Matrix4 world;
    for (auto _ : state) {
        for (bool opaque : {true, false})
            for (uint32_t handle : built.handles)
                for (const auto& [number, region] : built.manager.GetLayer(handle)->GetRegions()) {
                    const ResourceHandle buffer = opaque ? region.mVBHandle : region.mAlphaVBHandle;
                    if (buffer == INVALID_RESOURCE_HANDLE) continue;
                    built.renderer.SetVertexBuffer(buffer);
                    built.renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
                }
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_RegionDrawsDirectly)->Unit(benchmark::kMicrosecond);

// A camera moving over the map, one view per frame, each different from the last. range(0) 0:
// gliding low, pitched down 45 degrees, seeing a few dozen of the map's regions; 1: high above the
// middle looking down, drifting, seeing all of them; 2: gliding low as 0, but turned from the
// map's axes (33 to 50 degrees, turning as it goes).
std::vector<ViewData> MovingViews(BuiltLayers& built, int count, int kind) {
    const bool wholeMap = kind == 1;
    float x0 = 1e9f, z0 = 1e9f, x1 = -1e9f, z1 = -1e9f;
    for (const auto& [number, region] : built.manager.GetLayer(built.handles[0])->GetRegions()) {
        x0 = std::min(x0, region.aabb[0]);
        z0 = std::min(z0, region.aabb[2]);
        x1 = std::max(x1, region.aabb[3]);
        z1 = std::max(z1, region.aabb[5]);
    }
    std::vector<ViewData> views(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count);
        const float wave = std::sin(6.2831853f * t);
        Vector3 target, eye;
        if (wholeMap) {
            target = Vector3((x0 + x1) * 0.5f + 40.0f * wave, 0.0f, (z0 + z1) * 0.5f + 40.0f * t);
            eye = target + Vector3(0.0f, 3000.0f, -1.0f);
        } else {
            target = Vector3(x0 + (x1 - x0) * (0.15f + 0.7f * t), 0.0f, (z0 + z1) * 0.5f + (z1 - z0) * 0.3f * wave);
            eye = target + Vector3(0.0f, 120.0f, -120.0f);
            if (kind == 2) {
                const float heading = 0.5759587f + 0.3f * t;
                eye = target + Vector3(-120.0f * std::sin(heading), 120.0f, -120.0f * std::cos(heading));
            }
        }
        Vector3 direction = target - eye;
        direction.Normalise();
        Vector3 side = Cross(Vector3(0.0f, 1.0f, 0.0f), direction);
        side.Normalise();
        Vector3 up = Cross(direction, side);
        ViewData& view = views[static_cast<size_t>(i)];
        view.mView.MakeLookAt(eye, direction, up);
        view.mProjection.MakePerspective(wholeMap ? 60.0f : 35.0f, 16.0f / 9.0f, 5.0f, wholeMap ? 5000.0f : 500.0f);
        view.mFrustum = Frustum(view.mProjection * view.mView);
    }
    return views;
}

constexpr int kGlidingFrames = 240;

void BM_LayerPassesMovingView(benchmark::State& state) {
    BuiltLayers built;
    MapRenderer ground(&built.renderer, "a", "b", "c", nullptr);
    ground.SetLayerManager(&built.manager);
    const std::vector<ViewData> views = MovingViews(built, kGlidingFrames, static_cast<int>(state.range(0)));
    size_t frame = 0;
    for (auto _ : state) {
        const ViewData& view = views[frame++ % views.size()];
        ground.DrawGroundLayers(built.renderer, Matrix4(), view, built.handles, INVALID_RESOURCE_HANDLE, true, true);
        ground.DrawGroundLayers(built.renderer, Matrix4(), view, built.handles, INVALID_RESOURCE_HANDLE, true, false);
    }
}
BENCHMARK(BM_LayerPassesMovingView)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same views' visible-region draws, found before timing and issued with nothing around them.
void BM_RegionDrawsDirectlyMovingView(benchmark::State& state) {
    BuiltLayers built;
    const std::vector<ViewData> views = MovingViews(built, kGlidingFrames, static_cast<int>(state.range(0)));
    std::vector<std::vector<ResourceHandle>> draws(views.size());
    size_t total = 0;
    for (size_t i = 0; i < views.size(); ++i) {
        for (bool opaque : {true, false})
            for (uint32_t handle : built.handles)
                for (const auto& [number, region] : built.manager.GetLayer(handle)->GetRegions()) {
                    const ResourceHandle buffer = opaque ? region.mVBHandle : region.mAlphaVBHandle;
                    const AABB box(Vector3(region.aabb[0], region.aabb[1], region.aabb[2]),
                                   Vector3(region.aabb[3], region.aabb[4], region.aabb[5]));
                    if (buffer != INVALID_RESOURCE_HANDLE && views[i].mFrustum.IntersectsAABB(box))
                        draws[i].push_back(buffer);
                }
        total += draws[i].size();
    }
    size_t frame = 0;
    const Matrix4 world;  // the map's, as the renderer is given it
    for (auto _ : state) {
        for (ResourceHandle buffer : draws[frame++ % draws.size()]) {
            built.renderer.SetVertexBuffer(buffer);
            built.renderer.DrawTransformed(world, 0, PrimitiveType::TriangleList);
        }
    }
    state.counters["draws_per_frame"] = static_cast<double>(total) / static_cast<double>(draws.size());
}
BENCHMARK(BM_RegionDrawsDirectlyMovingView)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A finalised map of the given size in a simulation of its own: four ground layers and two wall
// builders, on a renderer that keeps nothing.
class FinalisedMap {
public:
    explicit FinalisedMap(int size) {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        InstallTileGroupManager(&mGroups);
        const uint32_t land = mGroups.AddTileGroup(0);
        mGroups.SetValidTileRange(land, 1, 9);
        mGroups.SetRoleGroup(TileRole::Land, land);
        const uint32_t impassable = mGroups.AddTileGroup(0);
        mGroups.SetValidTileRange(impassable, 0, 0);
        mGroups.SetRoleGroup(TileRole::Impassable, impassable);
        mSim = std::make_unique<Simulation>(&mGame);
        cEntityManager& manager = *mSim->GetEntityManager();
        manager.GetFactory().RegisterPool<MapComponent>(1);
        manager.GetFactory().RegisterPool<MapLayerManagerComponent>(1);
        Entity* world = manager.CreateEntity();
        map = manager.AddComponent<MapComponent>(world);
        map->SetRenderer(&mRenderer);
        auto* layers = manager.AddComponent<MapLayerManagerComponent>(world);
        layers->SetServices(&mRenderer, nullptr);
        map->SetSize(size, size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                map->GetTileGrid().At(x, y) = static_cast<Tile>(1 + ((x / 8) * 7 + (y / 8) * 13) % 4);
        const std::string atlas = Atlas();
        for (Tile type : {Tile{1}, Tile{2}, Tile{3}, Tile{4}, Tile{50}, Tile{51}}) {
            const ResourceHandle handle = layers->CreateRenderLayer(type, "a", "b", "c");
            layers->GetLayer(handle)->LoadAtlas(atlas.c_str());
            if (type < 50)
                map->AddRenderLayer(handle);
            else
                map->AddFalloffTexture(handle, land, true, impassable, true);
        }
        world->CallPrefabConstructionComplete();
        manager.PostUpdate();
        map->Finalize();
    }
    ~FinalisedMap() {
        mSim.reset();
        InstallTileGroupManager(nullptr);
        SetLogger(nullptr);
    }

    MapComponent* map = nullptr;

private:
    Logger mLogger;
    TileGroupManager mGroups;
    cGame mGame;
    CountingRenderer mRenderer;
    std::unique_ptr<Simulation> mSim;
};

// Items are tiles: compare the two sizes' time per item. Each fill changes every tile (land and
// void in turn, so that every change matters to the walls too).
void BM_FillAfterFinalize(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    FinalisedMap world(size);
    bool toVoid = true;
    for (auto _ : state) {
        world.map->Fill(toVoid ? Tile{0} : Tile{2});
        toVoid = !toVoid;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(size) * size);
}
BENCHMARK(BM_FillAfterFinalize)->Arg(64)->Arg(425)->Unit(benchmark::kMillisecond);

}  // namespace
