// Pool<T> churn at 100k live objects, against the general heap. Free walks the chunk list from
// the oldest chunk to find the owner, so its cost grows with the number of chunks: the
// objects-per-chunk argument shows that (100k objects in 16 chunks ... 1563 chunks).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "util/pcg32.h"
#include "util/pool.h"

namespace {

struct Object {
    uint64_t payload[8];
};

constexpr int kLive = 100000;

// Free and re-allocate random live objects, keeping 100k alive.
void BM_PoolChurn(benchmark::State& state) {
    Pool<Object> pool(static_cast<uint32_t>(state.range(0)));
    std::vector<Object*> live(kLive);
    for (Object*& o : live) o = pool.Allocate();
    pcg32_random_t rng{42, 0xB47C73972972B7B7ULL};
    for (auto _ : state) {
        const uint32_t i = pcg32_boundedrand_r(&rng, kLive);
        pool.Free(live[i]);
        live[i] = pool.Allocate();
    }
    state.counters["chunks"] = pool.GetChunkCount();
    for (Object* o : live) pool.Free(o);
}
BENCHMARK(BM_PoolChurn)->Arg(64)->Arg(256)->Arg(1024)->Arg(6250);

// The same churn with objects only from the newest chunk: the worst case of the walk.
void BM_PoolFreeNewestChunk(benchmark::State& state) {
    const uint32_t perChunk = static_cast<uint32_t>(state.range(0));
    Pool<Object> pool(perChunk);
    std::vector<Object*> live(kLive);
    for (Object*& o : live) o = pool.Allocate();
    Object* last = live.back();
    for (auto _ : state) {
        pool.Free(last);
        last = pool.Allocate();
    }
    live.back() = last;
    state.counters["chunks"] = pool.GetChunkCount();
    for (Object* o : live) pool.Free(o);
}
BENCHMARK(BM_PoolFreeNewestChunk)->Arg(64)->Arg(1024)->Arg(6250);

void BM_HeapChurn(benchmark::State& state) {
    std::vector<std::unique_ptr<Object>> live(kLive);
    for (auto& o : live) o = std::make_unique<Object>();
    pcg32_random_t rng{42, 0xB47C73972972B7B7ULL};
    for (auto _ : state) {
        const uint32_t i = pcg32_boundedrand_r(&rng, kLive);
        live[i].reset();
        live[i] = std::make_unique<Object>();
    }
}
BENCHMARK(BM_HeapChurn);

}  // namespace
