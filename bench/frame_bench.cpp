// What drawing the frame's world costs per batch on the null device (the dedicated server's): the
// sort, the passes with their matrix-set switches, each job drawn by its node and the cleanup.
// Each iteration refills the batches (untimed) with one job each, in runs of one layer; items =
// batches drawn, so the time per item is the cost of one drawn batch.
#include <benchmark/benchmark.h>

#include <memory>
#include <new>
#include <vector>

#include "gamelib/framescratch.h"
#include "gamelib/game.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "util/pcg32.h"

namespace {

class BenchJob : public RenderJob {
public:
    using RenderJob::RenderJob;
    void Execute(Renderer&, const ViewData&, const PassData*) override {}
};

// Draws its job as a figure does: a texture, a vertex buffer and one transformed draw.
class BenchNode : public SceneGraphNode {
public:
    bool IsOpaque() const override { return true; }
    void Render(Renderer& renderer, RenderJob* job, const ViewData&, const PassData*, bool) override {
        renderer.SetTexture(0, 1);
        renderer.SetVertexBuffer(1);
        renderer.DrawTransformed(mWorld, 0, PrimitiveType::TriangleList);
        benchmark::DoNotOptimize(job);
    }
    Matrix4 mWorld;
};

void DrawWorld(benchmark::State& state) {
    const auto batches = static_cast<uint32_t>(state.range(0));
    GameRenderer renderer{std::make_unique<NullRenderDevice>()};
    renderer.mWindowWidth = 1280;
    renderer.mWindowHeight = 720;
    renderer.InitializeOffMainThread();
    cGame game;
    game.SetRenderer(&renderer);
    RenderFrameData* frame = game.GetRenderFrameData();
    BenchNode node;
    pcg32_random_t random{11, 3};
    std::vector<uint64_t> keys(batches);
    for (uint32_t i = 0; i < batches; ++i)
        keys[i] = (static_cast<uint64_t>(2 + i * 6 / batches) << 60) | pcg32_random_r(&random);
    WorldRenderData& world = frame->mWorld;
    world.mBatches.resize(batches + 100);
    for (auto _ : state) {
        state.PauseTiming();
        game.ResetFrameScratch();
        for (uint32_t i = 0; i < batches; ++i) {
            RenderBatch& batch = world.mBatches[i];
            batch.mSortKey = keys[i];
            batch.mLayer = static_cast<int>(keys[i] >> 60);
            batch.mJobs.push_back(new (FrameScratchAlloc(sizeof(BenchJob))) BenchJob(&node));
        }
        world.mUsedBatches.store(batches);
        state.ResumeTiming();
        renderer.BeginFrame();
        game.DrawCacheRender(frame);
        renderer.EndFrame();
    }
    game.SetRenderer(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batches);
}
BENCHMARK(DrawWorld)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
