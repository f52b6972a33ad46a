// One frame of the dedicated server (ServerApplication::Frame) on an empty world: a data folder
// whose scripts do nothing per tick, offline, bound to loopback. The frame is the game's update
// (network, shards, simulation, services), the web client, the signals and the platform's
// callbacks; nothing is drawn.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/bench_support.h"
#include "bench/server_bench_support.h"

namespace {

void BM_ServerFrame(benchmark::State& state) {
    benchsupport::TempDir root("serverframe");
    std::filesystem::create_directories(root.Sub("data/scripts"));
    std::filesystem::copy_file(GLR_SOURCE_DIR "/tests/data/emptyworld/scripts/main.lua",
                               root.Sub("data/scripts/main.lua"));
    benchsupport::BenchServer server(root);
    for (auto _ : state) benchmark::DoNotOptimize(server.Application().Frame(1.0f / 60.0f));
}
BENCHMARK(BM_ServerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
