// One tick of the VFX emitter pool over 512 emitters in use, against a plain loop that updates
// the same 512 emitters.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "animlib/vfxemitterpool.h"

namespace {

// Sixteen particles ageing and moving: about the least an emitter does in a tick.
class BenchEmitter : public PooledVFXEmitter {
public:
    void Update(float dt) override {
        for (int i = 0; i < kParticles; ++i) {
            mAge[i] += dt;
            mY[i] += mVelocity[i] * dt;
        }
    }
    int GetLiveParticleCount() const override { return kParticles; }

private:
    static constexpr int kParticles = 16;
    float mAge[kParticles] = {};
    float mY[kParticles] = {};
    float mVelocity[kParticles] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

void BM_VFXEmitterPoolUpdate(benchmark::State& state) {
    VFXEmitterPool pool([] { return std::make_unique<BenchEmitter>(); });
    for (int i = 0; i < VFXEmitterPool::kSlotCount; ++i) pool.Allocate();
    // Half released with particles left: they take the drain check too.
    for (int i = 0; i < VFXEmitterPool::kSlotCount; i += 2) pool.Release(i);
    for (auto _ : state) pool.Update(1.0f / 30.0f);
    state.SetItemsProcessed(state.iterations() * VFXEmitterPool::kSlotCount);
}
BENCHMARK(BM_VFXEmitterPoolUpdate);

void BM_VFXEmitterLoopUpdate(benchmark::State& state) {
    std::vector<std::unique_ptr<PooledVFXEmitter>> emitters;
    for (int i = 0; i < VFXEmitterPool::kSlotCount; ++i) emitters.push_back(std::make_unique<BenchEmitter>());
    for (auto _ : state)
        for (auto& emitter : emitters) emitter->Update(1.0f / 30.0f);
    state.SetItemsProcessed(state.iterations() * VFXEmitterPool::kSlotCount);
}
BENCHMARK(BM_VFXEmitterLoopUpdate);

}  // namespace
