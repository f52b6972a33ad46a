// One frame of debug lines on the dedicated server: 1,000 lines added to a debug layer, handed to
// the frame's snapshot, drawn from it through the null device (one line-list draw that only
// applies the render states) and dropped, against appending the same records to a plain vector
// and clearing it. Neither may allocate after the first frames: the engine's allocator and the
// C++ heap are counted while they run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "renderlib/debugrenderer.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "systemlib/memorymanager.h"

namespace {

constexpr int kLines = 1000;

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};

// Every engine allocation, operator new's included, goes through the memory manager's raw allocator.
void* CountingMalloc(size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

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
    MemoryManager::SetRawAllocator(&CountingMalloc);
    gAllocations = 0;
    gCounting = true;
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    gCounting = false;
    MemoryManager::SetRawAllocator(nullptr);
    const uint64_t allocations = gAllocations.load();
    state.counters["allocations_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * kLines);
    if (allocations != 0) state.SkipWithError("the frame allocated");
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
