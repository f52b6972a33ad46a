// Name hashing throughput and hash-to-text lookups in a table of 30,000 registered names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "util/hashedstring.h"

namespace {

// Builds distinct names that differ only in their numeric tail (0, 7919, 15838 and so on), then
// times the hash alone, lookups of registered hashes, lookups of generated ones, and filling a
// table. Both lookup benchmarks register the names before their timed loop, so only Find and the
// step to the next key are measured.
std::vector<std::string> MakeNames(size_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) names.push_back("prefabs/Component_Name_" + std::to_string(i * 7919));
    return names;
}

void BM_HashStringNoCase(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'A');
    for (auto _ : state) benchmark::DoNotOptimize(HashStringNoCase(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashStringNoCase)->Arg(8)->Arg(32)->Arg(256);

void BM_LookupFind(benchmark::State& state) {
    const std::vector<std::string> names = MakeNames(30000);
    HashStringLookup lookup;
    std::vector<uint32_t> hashes;
    for (const std::string& name : names) {
        hashes.push_back(HashStringNoCase(name.c_str()));
        lookup.Add(hashes.back(), name.c_str(), false);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup.Find(hashes[i]));
        // 7 shares no factor with 30,000, so every hash is looked up once before one repeats;
        // index 29,999 wraps to 6.
        i = (i + 7) % hashes.size();  // stride through the table rather than hit one cache line
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupFind);

void BM_LookupFindUnknown(benchmark::State& state) {
    const std::vector<std::string> names = MakeNames(30000);
    HashStringLookup lookup;
    for (const std::string& name : names) lookup.Add(HashStringNoCase(name.c_str()), name.c_str(), false);
    uint32_t probe = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup.Find(probe));
        // Unsigned wraparound is intended: the sequence runs through all 2^32 values before
        // repeating, so only about one probe in 143,000 can match a registered hash.
        probe = probe * 1664525u + 1013904223u;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupFindUnknown);

void BM_LookupRegister30000(benchmark::State& state) {
    const std::vector<std::string> names = MakeNames(30000);
    for (auto _ : state) {
        // A new table each iteration, so no pass finds the previous one's names; its construction
        // and destruction are timed too.
        HashStringLookup lookup;
        for (const std::string& name : names) lookup.Add(HashStringNoCase(name.c_str()), name.c_str(), false);
        benchmark::DoNotOptimize(lookup.GetEntryCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 30000);
}
BENCHMARK(BM_LookupRegister30000)->Unit(benchmark::kMillisecond);

}  // namespace
