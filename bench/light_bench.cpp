// Light and shade per frame: the LightWatcher's update of 1,000 watchers among 200 lights against
// the same number of bare light samples (the update should add little to its sample), and the
// dynamic quads of 8,192 blob shadows against writing as many vertices from constants.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/components/dynamicshadowcomponent.h"
#include "game/components/lightcomponent.h"
#include "game/components/lightwatchercomponent.h"
#include "game/components/transformcomponent.h"
#include "game/render/shadowquads.h"
#include "gamelib/game.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "util/pcg32.h"

namespace {

// Runs its benchmarks over one shared scene, a World built once on first use, so that both halves
// of a comparison work on the same data. The two light benchmarks walk the same watcher list, one
// calling each watcher's Update and the other only taking the light sample at its position. The
// two quad benchmarks fill the same vertex buffer, which the World sizes before any timing. Each
// benchmark reports its items per iteration from the same constants that sized the scene, so the
// rates within a pair compare directly.
constexpr int kLights = 200;
constexpr int kWatchers = 1000;
constexpr int kShadows = 8192;
constexpr float kWorld = 256.0f;

class World {
public:
    World() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        mSim = std::make_unique<Simulation>(&mGame);
        mSim->SetAmbientColour(PackedColour::FromUInt32(0xFF000000u));
        ComponentFactory& factory = manager().GetFactory();
        factory.RegisterPool<TransformComponent>(kShadows);
        factory.RegisterPool<LightComponent>(kLights);
        factory.RegisterPool<cLightWatcherComponent>(kWatchers);
        factory.RegisterPool<DynamicShadowComponent>(kShadows);
        // The fixed seed and the fixed order of creation give the same layout in every run. Each
        // Place() takes two draws and each light a third for its radius, so adding or reordering
        // entities moves all that come later.
        pcg32_srand(55);
        for (int i = 0; i < kLights; ++i) {
            auto* light = manager().AddComponent<LightComponent>(Place());
            light->SetColour(PackedColour::FromUInt32(0xFFFFFFFFu));
            light->SetIntensity(0.8f);
            // The draw is 0 to 7, so radii run from 4 to 11 in whole steps.
            light->SetRadius(4.0f + static_cast<float>(pcg32_boundedrand(8)));
        }
        for (int i = 0; i < kWatchers; ++i)
            mWatchers.push_back(manager().AddComponent<cLightWatcherComponent>(Place()));
        for (int i = 0; i < kShadows; ++i) manager().AddComponent<DynamicShadowComponent>(Place())->SetSize(1.5f, 1.0f);
        manager().PostUpdate();
        manager().UpdateMaxLightRadius();
        for (cLightWatcherComponent* watcher : mWatchers) watcher->Update(1.0f / 30.0f);  // settles
        // The constant-quad loop fills this buffer to its last element, so its size must follow
        // kShadows.
        mVertices.resize(kShadows * kShadowQuadVertices);
    }
    // The body runs before any member is destroyed, so the global logger pointer is cleared while
    // mLogger still exists.
    ~World() { SetLogger(nullptr); }

    cEntityManager& manager() { return *mSim->GetEntityManager(); }
    const std::vector<cLightWatcherComponent*>& Watchers() const { return mWatchers; }
    // Returns the manager's own list, not a copy. The type record is dereferenced unchecked, which
    // relies on the constructor having registered the shadow pool.
    const std::vector<cComponent*>& Shadows() {
        return manager().GetTypeRecord(DynamicShadowComponent::kComponentID)->mComponents;
    }
    ShadowVertex* Vertices() { return mVertices.data(); }

private:
    // Draws of 0 to 255 less 128 put entities on whole units from -128 to 127 on both axes, at
    // height 0.
    Entity* Place() {
        Entity* e = manager().CreateEntity();
        const float x = static_cast<float>(pcg32_boundedrand(static_cast<uint32_t>(kWorld))) - kWorld / 2;
        const float z = static_cast<float>(pcg32_boundedrand(static_cast<uint32_t>(kWorld))) - kWorld / 2;
        manager().AddComponent<TransformComponent>(e)->SetPosition({x, 0.0f, z});
        e->SetCanSleep(false);
        return e;
    }

    Logger mLogger;
    cGame mGame;
    // Declared after mGame, whose address it is given, so it is destroyed first.
    std::unique_ptr<Simulation> mSim;
    std::vector<cLightWatcherComponent*> mWatchers;
    std::vector<ShadowVertex> mVertices;
};

// The static is built by whichever benchmark asks first, ahead of its timing loop, so the setup is
// not measured.
World& TheWorld() {
    static World world;
    return world;
}

void BM_LightWatcherUpdate(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state)
        for (cLightWatcherComponent* watcher : world.Watchers()) watcher->Update(1.0f / 30.0f);
    state.SetItemsProcessed(state.iterations() * kWatchers);
}
BENCHMARK(BM_LightWatcherUpdate)->Unit(benchmark::kMicrosecond);

// The same samples without the watcher: the entity manager's sum up to the default threshold.
void BM_BareLightSamples(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state)
        for (cLightWatcherComponent* watcher : world.Watchers()) {
            // Starts at zero for each watcher, so no sample begins with the previous watcher's
            // sum.
            float total = 0.0f;
            world.manager().GetLightValue(watcher->GetEntity()->GetWorldPosition(), total, 0.1f);
            benchmark::DoNotOptimize(total);
        }
    state.SetItemsProcessed(state.iterations() * kWatchers);
}
BENCHMARK(BM_BareLightSamples)->Unit(benchmark::kMicrosecond);

void BM_DynamicShadowQuads(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        benchmark::DoNotOptimize(WriteShadowQuads(world.Shadows(), 45.0f, world.Vertices()));
        // Makes the compiler treat the vertex writes as observed, so they cannot be dropped as
        // dead stores.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kShadows);
}
BENCHMARK(BM_DynamicShadowQuads)->Unit(benchmark::kMicrosecond);

// The floor: the same number of vertices copied from one constant quad.
void BM_ShadowQuadsFromConstants(benchmark::State& state) {
    World& world = TheWorld();
    static const ShadowVertex kQuad[kShadowQuadVertices] = {
        {1, 0, 2, 1, 0}, {3, 0, 2, 1, 1}, {3, 0, 4, 0, 1}, {1, 0, 2, 1, 0}, {3, 0, 4, 0, 1}, {1, 0, 4, 0, 0},
    };
    for (auto _ : state) {
        ShadowVertex* out = world.Vertices();
        // Lets the buffer's address escape, so that the ClobberMemory below covers these stores;
        // otherwise the identical copies could be optimised away.
        benchmark::DoNotOptimize(out);
        for (int i = 0; i < kShadows; ++i, out += kShadowQuadVertices)
            for (uint32_t v = 0; v < kShadowQuadVertices; ++v) out[v] = kQuad[v];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kShadows);
}
BENCHMARK(BM_ShadowQuadsFromConstants)->Unit(benchmark::kMicrosecond);

}  // namespace
