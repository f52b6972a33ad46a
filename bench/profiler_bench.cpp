// What a profiler zone costs when nothing is recorded (the common case: zones stay in release
// builds), what it costs while recording, and how long writing one full trace file takes (the
// hitch on the owner thread when a long recording rolls over).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"
#include "systemlib/persistentstorage.h"
#include "util/profiler.h"

namespace {

// A storage root of our own for the files the benchmarks write.
class BenchStorage {
public:
    BenchStorage() {
        PersistentStorage::SetStorageRoot(mRoot.Path());
        PersistentStorage::CreateAgreementsFolders();
    }

private:
    benchsupport::TempDir mRoot{"glr_profiler_bench"};
};

void BM_ZoneNotRecording(benchmark::State& state) {
    Profiler profiler;
    SetProfiler(&profiler);
    for (auto _ : state) {
        ProfileScope zone("Update", __FILE__, __LINE__);
        benchmark::ClobberMemory();
    }
    SetProfiler(nullptr);
}
BENCHMARK(BM_ZoneNotRecording);

void BM_ZoneRecording(benchmark::State& state) {
    BenchStorage storage;
    Profiler profiler;
    SetProfiler(&profiler);
    profiler.Toggle();
    for (auto _ : state) {
        // Rolls over into a new file every 15,360 zones, as a long recording does.
        ProfileScope zone("EntityManagerUpdate", __FILE__, __LINE__);
        benchmark::ClobberMemory();
    }
    profiler.Toggle();
    SetProfiler(nullptr);
}
BENCHMARK(BM_ZoneRecording);

void BM_WriteFullTraceFile(benchmark::State& state) {
    BenchStorage storage;
    Profiler profiler;
    for (auto _ : state) {
        state.PauseTiming();
        profiler.Toggle();
        for (int i = 0; i < Profiler::kZonesPerFile / 2; ++i) {
            profiler.Push("cEntityManager::CheckSleepers", __FILE__, __LINE__);
            profiler.Push("Update", __FILE__, __LINE__);
            profiler.Pop();
            profiler.Pop();
        }
        state.ResumeTiming();
        profiler.Toggle();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * Profiler::kZonesPerFile * 2);
}
BENCHMARK(BM_WriteFullTraceFile)->Unit(benchmark::kMillisecond);

}  // namespace
