// Regions per second of a full ground build: four edge-style layers over a 425 x 425 map of four
// tile types in blobs, as the map builds them once it is finalised. The renderer takes each
// region's vertices and keeps nothing, so what is measured is the mesh building.
//
// The ground renderer's two layer passes over the same layers on the null device, against issuing
// the same region draws directly: what the renderer adds per region (lookup, culling, binds).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "game/components/maplayermanagercomponent.h"
#include "game/level/maplayerrenderdata.h"
#include "game/level/maprenderer.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/scenegraphnode.h"
#include "maplib/tilegrid.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderer.h"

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
    for (auto _ : state) {
        for (bool opaque : {true, false})
            for (uint32_t handle : built.handles)
                for (const auto& [number, region] : built.manager.GetLayer(handle)->GetRegions()) {
                    const ResourceHandle buffer = opaque ? region.mVBHandle : region.mAlphaVBHandle;
                    if (buffer == INVALID_RESOURCE_HANDLE) continue;
                    built.renderer.SetVertexBuffer(buffer);
                    built.renderer.DrawTransformed(Matrix4(), 0, PrimitiveType::TriangleList);
                }
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_RegionDrawsDirectly)->Unit(benchmark::kMicrosecond);

}  // namespace
