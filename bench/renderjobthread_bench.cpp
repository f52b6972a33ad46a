// One render-thread command posted to the RenderThread and waited for (the two-semaphore
// rendezvous, the poster lock and the copy of the argument block both ways), against the same
// command run inline on the caller, as with the threaded renderer off. The command itself is
// the cheapest there is: a display-mode change with no window.
#include <benchmark/benchmark.h>

#include "gamelib/renderjobthread.h"

namespace {

RenderThreadArgs DisplayModeCommand() {
    RenderThreadArgs args;
    args.command = kRenderCommandDisplayMode;
    return args;
}

void BM_PostedRoundTrip(benchmark::State& state) {
    StartRenderThreads();
    for (auto _ : state) {
        RenderThreadArgs args = DisplayModeCommand();
        PostRenderCommand(args);
        benchmark::DoNotOptimize(args.result);
    }
    StopRenderThreads();
}
BENCHMARK(BM_PostedRoundTrip)->UseRealTime();

void BM_InlineCall(benchmark::State& state) {
    SetRenderCommandsInline(true);
    for (auto _ : state) {
        RenderThreadArgs args = DisplayModeCommand();
        PostRenderCommand(args);
        benchmark::DoNotOptimize(args.result);
    }
    SetRenderCommandsInline(false);
}
BENCHMARK(BM_InlineCall)->UseRealTime();

}  // namespace
