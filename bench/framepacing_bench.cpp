// The main loop's frame pacing: frames of 1/60 s paced by FrameLimiter as the dedicated server
// paces them (wait with sleeping allowed, then restart), against the former wait that slept 1 ms
// at a time and spun out the last 2 ms. Counters: how far a frame's length strays from the
// interval (median, 99th percentile and worst, in microseconds) and the share of a core the
// waiting thread takes.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "systemlib/timer.h"

namespace {

constexpr float kInterval = 1.0f / 60.0f;
constexpr int kFrames = 240;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The wait this limiter had before: 1 ms sleeps while more than 2 ms remain, then a spin.
void SleepThenSpin(int64_t start) {
    for (;;) {
        const float remaining = kInterval - GetSecondsSince(start);
        if (remaining <= 0.0f) return;
        if (remaining > 0.002f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

void BM_FramePacing(benchmark::State& state) {
    const bool former = state.range(0) != 0;
    std::vector<double> strays;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        FrameLimiter limiter(kInterval);
        int64_t previous = GetTimeStamp();
        const double cpuStart = ThreadCpuSeconds();
        const int64_t wallStart = previous;
        for (int frame = 0; frame < kFrames; ++frame) {
            if (former)
                SleepThenSpin(previous);
            else
                limiter.Wait(true);
            limiter.SetInterval(kInterval);
            limiter.Restart();
            const int64_t now = GetTimeStamp();
            strays.push_back(std::fabs(static_cast<double>(now - previous) * 1e-9 - kInterval) * 1e6);
            previous = now;
        }
        cpu += ThreadCpuSeconds() - cpuStart;
        wall += static_cast<double>(GetTimeStamp() - wallStart) * 1e-9;
    }
    state.counters["stray_median_us"] = Percentile(strays, 0.5);
    state.counters["stray_p99_us"] = Percentile(strays, 0.99);
    state.counters["stray_worst_us"] = Percentile(strays, 1.0);
    state.counters["cpu_share_pct"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_FramePacing)->ArgName("former")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
