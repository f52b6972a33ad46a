/*
 * Tests particle effects from the Lua calls that configure them to the draw lines they produce. An
 * effect component takes emitters from a shared, fixed-size pool; scripts add particles by emitter
 * index, and each emitter's node turns its state into a render job that can be executed on its
 * own. Emitters can outlast their effect, so many checks count the slots in use and step the pool
 * until the remaining particles have expired. Others destroy effects or colour envelopes and check
 * what existing and new jobs still draw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "particles_fixture.h"

namespace componenttest {
namespace {

// Make overwrites entity and the Lua global V, so both refer to the latest effect in a test.
class VFXEffectTest : public ParticlesTest {
protected:
    // An effect of `count` emitters on an entity at `at`, as global V; `configure` runs before
    // the prefab completes.
    VFXEffectComponent* Make(int count, Vector3 at = {0, 0, 0}, const std::string& configure = "") {
        entity = Spawn(at);
        // The emitters are created before the configure text runs, because its setters address
        // them by index.
        Run("V = E.entity:AddVFXEffect() V:InitEmitters(" + std::to_string(count) + ")\n" + configure);
        entity->CallPrefabConstructionComplete();
        return entity->GetComponent<VFXEffectComponent>();
    }
    VFXEmitterRenderJob* Job(VFXEmitter* emitter) {
        // Caches with the node's current world transform, so the node must have been placed first
        // if its position matters. Anything but exactly one job gives null.
        std::vector<RenderJob*> jobs;
        static_cast<VFXEmitterNode*>(emitter->GetNode())->CacheRenderJob(emitter->GetNode()->GetWorldTransform(), jobs);
        return jobs.size() == 1 ? static_cast<VFXEmitterRenderJob*>(jobs[0]) : nullptr;
    }
    // The draw line of a job executed in the normal pass (empty when it drew nothing).
    std::string Draw(VFXEmitterRenderJob* job) {
        // Takes away what earlier draws recorded, so the search below sees this job's output
        // alone.
        renderer.Take();
        job->Execute(renderer, ViewData{}, nullptr);
        for (const std::string& line : renderer.Take())
            if (line.rfind("Draw", 0) == 0) return line;
        return "";
    }
    Entity* entity = nullptr;
};

TEST_F(VFXEffectTest, InitEmittersWithTwoFreeSlotsLeavesTheThirdInert) {
    // Occupies all but two of the 512 slots, so the third emitter of the effect finds none. The
    // failure is logged once, and the effect keeps working with a null entry at that index.
    for (int i = 0; i < VFXEmitterPool::kSlotCount - 2; ++i) Pool().Allocate();
    VFXEffectComponent* v = Make(3);
    EXPECT_EQ(log.Count("[VFXEffectEmit] Failed to allocate an emitter from a maximum of 512; reduce particle "
                        "emitters."),
              1u);
    EXPECT_NE(v->GetEmitter(0), nullptr);
    EXPECT_NE(v->GetEmitter(1), nullptr);
    EXPECT_EQ(v->GetEmitter(2), nullptr);
    EXPECT_EQ(v->GetEmitter(0)->GetEntity(), entity);
    // Setters and adds on the empty index must be harmless, and its particle count reads as 0.
    Run("V:SetMaxLifetime(2, 5) V:AddParticle(2, 1, 0, 0, 0, 0, 0, 0)");
    EXPECT_EQ(Eval("V:GetNumLiveParticles(2)"), "0");
}

TEST_F(VFXEffectTest, IndicesAreUnsignedAndSettersClamp) {
    VFXEffectComponent* v = Make(1);
    VFXEmitter* e = v->GetEmitter(0);
    // The values lie just outside the ranges: the offset is held to -7..7 and the order to at most
    // 3.
    Run("V:SetSortOffset(0, 9) V:SetSortOrder(0, 4)");
    EXPECT_EQ(e->GetSortOffset(), 7);
    EXPECT_EQ(e->GetSortOrder(), 3);
    // As an unsigned index -1 becomes a huge number, and 1 is past the single emitter. Both calls
    // are ignored, which shows because the order stays 3 and not 0.
    Run("V:SetSortOffset(0, -9) V:SetSortOrder(-1, 0) V:SetSortOrder(1, 0)");
    EXPECT_EQ(e->GetSortOffset(), -7);
    EXPECT_EQ(e->GetSortOrder(), 3);
    EXPECT_EQ(Eval("V:GetNumLiveParticles(-1)"), "0");
    // After the index come the right axis (0, 2, 0) and the up axis (0, 0, 5), which are stored
    // scaled to unit length.
    Run("V:SetSpawnVectors(0, 0, 2, 0, 0, 0, 5)");
    EXPECT_EQ(e->GetRightAxis(), Vector3(0, 1, 0));
    EXPECT_EQ(e->GetUpAxis(), Vector3(0, 0, 1));
    EXPECT_NE(Error("V:EnableDepthWrite(0, nil)").find("boolean expected"), std::string::npos);
    Run("V:SetIsTrailEmitter(0, false)");
    EXPECT_TRUE(e->IsTrail());
    EXPECT_EQ(e->GetNode()->GetFinalOffset(), -7);  // the node sorts with the emitter's offset
    // A second InitEmitters lets the first emitters go before taking new ones.
    Run("V:InitEmitters(2)");
    // The old emitter still holds its slot while the two new ones are taken, so three are in use
    // until the updates below release it.
    EXPECT_EQ(Pool().CountInUse(), 3);
    Tick();
    Pool().Update(1.0f / 30.0f);
    Pool().Update(1.0f / 30.0f);
    EXPECT_EQ(Pool().CountInUse(), 2);
}

TEST_F(VFXEffectTest, AddsAreCheckedAndSpawnInTheEmittersSpace) {
    // Emitter 0 adds the entity's position when a particle spawns, giving (10, 1, 5). The follow
    // emitter stores the local position, as the translation is applied when drawing, and the world
    // space emitter takes the coordinates as given.
    VFXEffectComponent* v = Make(3, {10, 0, 5}, "V:SetFollowEmitter(1, true) V:SetWorldSpaceEmitter(2, true)");
    Run("for k = 0, 2 do V:AddParticle(k, 1, 0, 1, 0, 0, 0, 0) end");
    EXPECT_EQ(v->GetEmitter(0)->GetBuffer()->GetPositions()[0], Vector3(10, 1, 5));
    EXPECT_EQ(v->GetEmitter(1)->GetBuffer()->GetPositions()[0], Vector3(0, 1, 0));
    EXPECT_EQ(v->GetEmitter(2)->GetBuffer()->GetPositions()[0], Vector3(0, 1, 0));
    log.Clear();
    // The two rotation modes exclude each other, so the add is refused with a message that names
    // the setting to remove.
    Run("V:SetRotationStatus(0, true) V:SetRotateOnVelocity(0, true) "
        "V:AddRotatingParticle(0, 1, 0, 0, 0, 0, 0, 0, 0, 0)");
    EXPECT_TRUE(
        log.Contains("[VFXEffectEmit] Cannot AddRotatingParticle with SetRotateOnVelocity set; remove "
                     "SetRotateOnVelocity."));
    EXPECT_EQ(log.Count("[VFXEffectEmit]"), 1u);

    // Suspended: silently ignored, not updated.
    v->SetFollowing(true);
    EXPECT_TRUE(Pool().GetSlot(v->GetSlot(0)).mSuspended);
    log.Clear();
    // The count stays at the one particle added earlier, and nothing is logged.
    Run("V:AddParticle(0, 9, 0, 0, 0, 0, 0, 0)");
    EXPECT_EQ(v->GetEmitter(0)->GetNumLiveParticles(), 1);
    EXPECT_TRUE(log.Lines().empty());
    // The particle of emitter 1 has a lifetime of 1, so going forward by 2 outlasts it.
    Run("V:FastForward(1, 2)");  // still one step for emitter 1
    EXPECT_EQ(v->GetEmitter(1)->GetNumLiveParticles(), 0);
    v->SetFollowing(false);
    EXPECT_FALSE(Pool().GetSlot(v->GetSlot(0)).mSuspended);

    // Sleeping suspends through the update; waking lifts it.
    server.manager().SetEntitySleeping(entity, true);
    // A step of zero is enough, since the sleeping state is picked up by the update itself and not
    // by elapsed time.
    v->Update(0.0f);
    EXPECT_TRUE(v->IsSuspended());
    server.manager().SetEntitySleeping(entity, false);
    Tick();
    EXPECT_FALSE(v->IsSuspended());
}

TEST_F(VFXEffectTest, DestroyedEffectsKillOrDrainTheirEmittersEvenWhenSuspended) {
    VFXEffectComponent* v = Make(2, {0, 0, 0}, "V:SetKillOnEntityDeath(0, true) V:SetMaxLifetime(1, 5)");
    Run("V:AddParticle(0, 1, 0, 0, 0, 0, 0, 0) V:AddParticle(1, 0.05, 0, 0, 0, 0, 0, 0)");
    // The slot number has to be read now, because the component is gone once its entity is
    // removed.
    const int kept = v->GetSlot(1);
    v->SetSuspended(true);
    Remove(entity);
    // Emitter 0 was set to be killed with its entity and frees its slot at once. Emitter 1 stays
    // to drain, and its suspension must be lifted, or its particle would never age and the slot
    // would stay taken.
    EXPECT_EQ(Pool().CountInUse(), 1);
    EXPECT_FALSE(Pool().GetSlot(kept).mSuspended);
    // Two steps of 1/30 make about 0.067, more than the particle's lifetime of 0.05. The slot is
    // still counted after them and is released on the third step.
    Pool().Update(1.0f / 30.0f);
    Pool().Update(1.0f / 30.0f);  // its particle is gone: drained
    EXPECT_EQ(Pool().CountInUse(), 1);
    Pool().Update(1.0f / 30.0f);
    EXPECT_EQ(Pool().CountInUse(), 0);
    // The script's handle is stale now.
    log.Clear();
    // Each of the two calls logs one message, and InitEmitters through the stale handle must not
    // take a slot from the pool.
    Run("V:SetSortOrder(0, 1) V:InitEmitters(1)");
    EXPECT_EQ(log.Count("Stale Component Reference"), 2u);
    EXPECT_EQ(Pool().CountInUse(), 0);
}

// Golden draw lines: depth state, the follow translation, trails and the unfinished UV trails.
TEST_F(VFXEffectTest, TheJobDrawsItsCopyWithTheEmittersModes) {
    VFXEffectComponent* v = Make(3, {4, 0, 6}, R"(
        for k = 0, 2 do V:SetRenderResources(k, "fx/spark.tex", "shaders/vfx.qsh") V:SetMaxLifetime(k, 9) end
        V:EnableDepthWrite(0, true) V:SetFollowEmitter(1, true) V:SetIsTrailEmitter(2))");
    Run("V:AddParticle(0, 1, 0, 0, 0, 0, 0, 0) V:AddParticle(1, 1, 0, 0, 0, 0, 0, 0)");
    std::vector<CollectedNode> collected;
    Pool().CacheForRender(ViewData{}, collected, 0);  // places the nodes
    // Depth write alone: the test passes always so that depth is written; put back after.
    const std::string depthWrite = Draw(Job(v->GetEmitter(0)));
    // The entity stands at (4, 0, 6), but this emitter's particles already include that position,
    // so the draw itself has no translation. Adding it here would move them twice.
    EXPECT_NE(depthWrite.find("at=0,0"), std::string::npos) << depthWrite;
    EXPECT_EQ(renderer.device->draws.back().depthFunction, CompareFunction::Always);
    EXPECT_TRUE(renderer.device->draws.back().depthWrite);
    EXPECT_EQ(renderer.device->draws.back().vertexDescription, renderer.GetVFXVertexDescription());
    // The depth state must be back to its defaults after the draw, or the next job would inherit
    // it.
    EXPECT_EQ(renderer.GetRenderState().mPendingDepth.mFunction, CompareFunction::TestOff);
    EXPECT_FALSE(renderer.GetRenderState().mPendingDepth.mWrite);
    // Follow: drawn with the entity's translation.
    const std::string follow = Draw(Job(v->GetEmitter(1)));
    EXPECT_NE(follow.find("at=4,6"), std::string::npos) << follow;
    EXPECT_EQ(renderer.device->draws.back().depthFunction, CompareFunction::TestOff);

    VFXEmitter* trail = v->GetEmitter(2);
    // Three particles are too few for a trail and draw nothing; the fourth gives the first quad.
    for (int i = 0; i < 3; ++i) Run("V:AddParticle(2, 1, " + std::to_string(i) + ", 0, 0, 0, 0, 0)");
    EXPECT_EQ(Draw(Job(trail)), "");
    Run("V:AddParticle(2, 1, 3, 0, 0, 0, 0, 0)");
    EXPECT_NE(Draw(Job(trail)), "");
    // The quad is two triangles, so six vertices, and 28 bytes are seven 4-byte values each: 42 in
    // all.
    EXPECT_EQ(renderer.buffers.rbegin()->second.size(), 6u * 7u);  // one quad of 28-byte vertices
    Run("V:SetUVFrameSize(2, 0.5, 0.5)");
    log.Clear();
    EXPECT_EQ(Draw(Job(trail)), "");
    EXPECT_TRUE(log.Contains("not yet implemented"));
}

// The render thread draws jobs of emitters whose effect and envelopes are destroyed meanwhile
// on the simulation thread: the jobs read only their copies.
TEST_F(VFXEffectTest, JobsOutliveTheirEffectAndEnvelopesAcrossThreads) {
    // The envelopes live on an entity of their own, so they can be destroyed separately from the
    // effect.
    Entity* envelopes = Spawn({0, 0, 0}, "ENV");
    Run(R"(ENV.entity:AddEnvelopeManager()
        ENV.EnvelopeManager:AddColourEnvelope("red", { { 0, { 1, 0, 0, 1 } } }))");
    VFXEffectComponent* v = Make(1, {0, 0, 0}, R"(V:SetRenderResources(0, "fx/spark.tex", "shaders/vfx.qsh")
        V:SetColourEnvelope(0, "red") V:SetMaxLifetime(0, 9))");
    Run("V:AddParticle(0, 9, 0, 0, 0, 0, 0, 0)");
    VFXEmitter* emitter = v->GetEmitter(0);
    // The job is taken while the effect still exists; from then on the test holds nothing else for
    // drawing.
    VFXEmitterRenderJob* first = Job(emitter);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mState.colour.Evaluate(0.5f).ToUInt32(), 0xFF0000FFu);

    // Holds the render thread back until the destruction is about to start, so that the two are
    // likely to overlap.
    std::atomic<bool> go{false};
    std::thread render([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) first->Execute(renderer, ViewData{}, nullptr);
    });
    go = true;
    Remove(envelopes);
    Remove(entity);
    // Empties the pool at once instead of waiting for the particle, which would live for 9
    // seconds.
    Pool().DestroyAll();
    // The thread uses local variables and the renderer by reference, so it must finish before the
    // test returns.
    render.join();
    EXPECT_EQ(Pool().CountInUse(), 0);
}

TEST_F(VFXEffectTest, AReleasedEnvelopeFallsBackToTheBuiltIn) {
    Entity* envelopes = Spawn({0, 0, 0}, "ENV");
    Run(R"(ENV.entity:AddEnvelopeManager()
        ENV.EnvelopeManager:AddColourEnvelope("red", { { 0, { 1, 0, 0, 1 } } }))");
    VFXEffectComponent* v = Make(1, {0, 0, 0}, R"(V:SetColourEnvelope(0, "red"))");
    Run("V:AddParticle(0, 1, 0, 0, 0, 0, 0, 0)");
    // Removed while the emitter still refers to "red" and before any job is taken, so the job
    // below has to resolve the reference afresh.
    Remove(envelopes);
    // Another envelope takes the freed slot; the emitter's reference is stale all the same.
    Spawn({0, 0, 0}, "OTHER");
    Run(R"(OTHER.entity:AddEnvelopeManager()
        OTHER.EnvelopeManager:AddColourEnvelope("blue", { { 0, { 0, 0, 1, 1 } } }))");
    // White is the built-in colour. A reference that matched by slot alone would pick up the new
    // envelope and give blue.
    EXPECT_EQ(Job(v->GetEmitter(0))->mState.colour.Evaluate(0.5f).ToUInt32(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace componenttest
