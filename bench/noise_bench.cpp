// Samples per second of the two noise functions, as world generation and the road builder
// call them: one layer per call over a grid of fractional coordinates.
#include <benchmark/benchmark.h>

#include "mathlib/noise.h"

namespace {

void BM_PerlinNoise(benchmark::State& state) {
    PerlinNoise noise;
    double sum = 0;
    int i = 0;
    for (auto _ : state) {
        double x = (i & 1023) * 0.0173, y = (i >> 10 & 1023) * 0.0291;
        sum += noise.Noise(x, y, 0.5);
        ++i;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerlinNoise);

void BM_SimplexNoise1D(benchmark::State& state) {
    float sum = 0, derivative = 0;
    int i = 0;
    for (auto _ : state) {
        sum += SimplexNoise1D((i & 65535) * 0.0137f - 400.0f, &derivative);
        ++i;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(derivative);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimplexNoise1D);

}  // namespace
