// Membership tests on tag sets of the sizes entities carry (inline) and of larger sets (heap),
// with hits and misses, against a plain linear scan of the same tags for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "util/pcg32.h"
#include "util/tagset.h"

namespace {

std::vector<uint32_t> RandomTags(int count) {
    pcg32_random_t rng{0x853C49E6748FEA9BULL, 0xDA3E39CB94B95BDBULL};
    std::vector<uint32_t> tags;
    while (static_cast<int>(tags.size()) < count) {
        const uint32_t t = pcg32_random_r(&rng);
        if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
    }
    return tags;
}

void BM_TagSetContains(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<uint32_t> tags = RandomTags(count * 2);  // second half: misses
    TagSet set;
    for (int i = 0; i < count; ++i) set.Add(tags[i]);
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        hits += set.Contains(tags[i]);
        i = i + 1 == tags.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_TagSetContains)->Arg(4)->Arg(12)->Arg(48)->Arg(256);

void BM_LinearScanContains(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<uint32_t> tags = RandomTags(count * 2);
    const std::vector<uint32_t> set(tags.begin(), tags.begin() + count);
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        hits += std::find(set.begin(), set.end(), tags[i]) != set.end();
        i = i + 1 == tags.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_LinearScanContains)->Arg(4)->Arg(12)->Arg(48)->Arg(256);

// An entity search: does the candidate carry all of three required tags? Each add after a
// lookup re-sorts, so a set is built, then queried many times.
void BM_TagSetHasAllTags(benchmark::State& state) {
    const std::vector<uint32_t> tags = RandomTags(8);
    TagSet candidate, required;
    for (uint32_t t : tags) candidate.Add(t);
    for (int i = 0; i < 3; ++i) required.Add(tags[i * 2]);
    for (auto _ : state) benchmark::DoNotOptimize(candidate.HasAllTags(required));
}
BENCHMARK(BM_TagSetHasAllTags);

}  // namespace
