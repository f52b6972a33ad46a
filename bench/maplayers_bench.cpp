// Regions per second of a full ground build: four edge-style layers over a 425 x 425 map of four
// tile types in blobs, as the map builds them once it is finalised. The renderer takes each
// region's vertices and keeps nothing, so what is measured is the mesh building.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "game/level/maplayerrenderdata.h"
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

void BM_BuildAllRegions(benchmark::State& state) {
    constexpr int kSize = 425;
    TileGrid tiles(kSize, kSize), data(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Blobs of about eight tiles of four types, with variants.
            tiles.At(x, y) = static_cast<Tile>(1 + ((x / 8) * 7 + (y / 8) * 13 + ((x ^ y) & 4) / 4) % 4);
            data.At(x, y) = static_cast<Tile>(((x * 31 + y * 17) & 0xF) << 8);
        }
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

}  // namespace
