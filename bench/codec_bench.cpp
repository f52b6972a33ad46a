// Compressed-string throughput on a 4 MB save-like text, both ways, in raw megabytes per
// second (the header, deflate at level 9 and Base64 included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "util/compressedstring.h"

namespace {

// A Lua-table-like save text: keys, numbers and short words with some repetition, roughly as
// compressible as the world saves the codec carries.
const std::string& SaveLikeText() {
    static const std::string text = [] {
        const char* words[] = {"evergreen", "rock", "grass", "sapling", "flint", "berrybush", "spider", "pond"};
        std::string s;
        s.reserve(4u << 20);
        uint32_t state = 12345;
        while (s.size() < (4u << 20)) {
            state = state * 1664525u + 1013904223u;
            s += "{prefab=\"";
            s += words[state >> 29];
            s += "\",x=" + std::to_string((state >> 8) % 2000) + ".25,z=" + std::to_string((state >> 4) % 1700) +
                 ",age=" + std::to_string(state % 97) + "},\n";
        }
        s.resize(4u << 20);
        return s;
    }();
    return text;
}

void BM_CompressString4MB(benchmark::State& state) {
    const std::string& text = SaveLikeText();
    size_t packedSize = 0;
    for (auto _ : state) {
        std::string packed = CompressString(text);
        packedSize = packed.size();
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["packed_ratio"] = static_cast<double>(packedSize) / static_cast<double>(text.size());
}
BENCHMARK(BM_CompressString4MB)->Unit(benchmark::kMillisecond);

void BM_DecompressString4MB(benchmark::State& state) {
    const std::string& text = SaveLikeText();
    const std::string packed = CompressString(text);
    std::string out;
    for (auto _ : state) {
        bool ok = DecompressString(packed, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != text) state.SkipWithError("round trip mismatch");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecompressString4MB)->Unit(benchmark::kMillisecond);

}  // namespace
