// One frame of debug lines on the dedicated server: 1,000 lines added to a debug layer, handed to
// the frame's snapshot, drawn from it through the null device (one line-list draw that only
// applies the render states) and dropped, against appending the same records to a plain vector
// and clearing it. Neither may allocate after the first frames: the engine's allocator and the
// C++ heap are counted while they run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_support.h"
#include "renderlib/debugrenderer.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"

namespace {

constexpr int kLines = 1000;

DebugRenderer::Line LineAt(int i) {
    const auto f = static_cast<float>(i);
    return {f, 0.0f, f, f + 1.0f, 1.0f, f, 0xFF00FF00u};
}

// Runs the frame twice to size its lists (the layer's and the snapshot's trade places), then
// counts allocations while the benchmark runs it.
template <class Frame>
void RunFrames(benchmark::State& state, Frame&& frame) {
    frame();
    frame();
    benchsupport::AllocationCounter counter;
    counter.Start();
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    benchsupport::ReportAllocationsPerFrame(state, counter.Stop());
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_ServerDebugLayerLines(benchmark::State& state) {
    GameRenderer renderer{std::make_unique<NullRenderDevice>()};
    if (!renderer.InitializeOffMainThread()) state.SkipWithError("renderer initialisation failed");
    DebugRenderer& layer = *renderer.GetDebugRenderer(10);
    DebugRenderer::Snapshot snapshot;
    RunFrames(state, [&] {
        for (int i = 0; i < kLines; ++i) layer.AddLine(LineAt(i));
        renderer.CacheDebugLayer(10, snapshot);
        renderer.RenderDebugLayer(10, &snapshot);
        snapshot.Clear();
    });
}
BENCHMARK(BM_ServerDebugLayerLines);

void BM_PlainVectorOfLines(benchmark::State& state) {
    std::vector<DebugRenderer::Line> lines;
    RunFrames(state, [&] {
        for (int i = 0; i < kLines; ++i) lines.push_back(LineAt(i));
        benchmark::DoNotOptimize(lines.data());
        lines.clear();
    });
}
BENCHMARK(BM_PlainVectorOfLines);

}  // namespace
