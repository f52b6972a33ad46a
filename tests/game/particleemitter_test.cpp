/*
 * Drives particle emitters through Lua and checks the component, its buffer, the log and the draw
 * calls that result. Make spawns an entity, runs the script that adds the emitter as P, and
 * completes the prefab, after which the emitter has a buffer to add to. Particles then age by
 * ticks or FastForward, and Job collects a render job that works from a copy of the emitter's
 * state. Log and renderer records build up, so tests empty them before counting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "particles_fixture.h"

namespace componenttest {
namespace {

class ParticleEmitterTest : public ParticlesTest {
protected:
    // An emitter on an entity at `at`, as global P, its prefab complete after `configure` ran.
    ParticleEmitterComponent* Make(Vector3 at = {0, 0, 0}, const std::string& configure = "") {
        // The order matters: the script needs the global E that Spawn installs, and `configure`
        // has to run before completion so that its settings are in place when the buffer comes
        // into being.
        entity = Spawn(at);
        Run("P = E.entity:AddParticleEmitter()\n" + configure);
        entity->CallPrefabConstructionComplete();
        return entity->GetComponent<ParticleEmitterComponent>();
    }
    ParticleEmitterRenderJob* Job(ParticleEmitterComponent* emitter) {
        std::vector<RenderJob*> jobs;
        emitter->GetNode()->CacheRenderJob(Matrix4::Identity, jobs);
        // Null stands for "not exactly one job", which is how tests see that an emitter has
        // nothing to draw. The cast relies on the emitter's node collecting no other type of job.
        return jobs.size() == 1 ? static_cast<ParticleEmitterRenderJob*>(jobs[0]) : nullptr;
    }
    Entity* entity = nullptr;
};

TEST_F(ParticleEmitterTest, SettersClampAndReadEveryArgumentFirst) {
    ParticleEmitterComponent* p = Make();
    // The radius is set through what the second add returns and read through the first pointer, so
    // an entity keeps a single emitter.
    Run("E.entity:AddParticleEmitter():SetRadius(4)");  // the same component again
    EXPECT_EQ(p->GetRadius(), 4.0f);
    Run("P:SetSortOrder(5) P:SetDragCoefficient(2)");
    EXPECT_EQ(p->GetSortOrder(), 3);
    EXPECT_EQ(p->GetDrag(), 1.0f);
    // The ranges are -3 to 3 for sort order and 0 to 1 for drag, and a fractional maximum drops
    // its fraction: 12.9 gives 12.
    Run("P:SetSortOrder(-9) P:SetDragCoefficient(-1) P:SetMaxNumParticles(12.9)");
    EXPECT_EQ(p->GetSortOrder(), -3);
    EXPECT_EQ(p->GetDrag(), 0.0f);
    EXPECT_EQ(p->GetMaxNumParticles(), 12);
    EXPECT_EQ(p->GetBuffer()->GetCapacity(), 12);
    // Beyond a 16-bit count the buffer once took the low bits while adds compared the full value.
    Run("P:SetMaxNumParticles(70000)");
    // The capacity stops at the largest 16-bit value; keeping only the low 16 bits of 70000 would
    // give 4464.
    EXPECT_EQ(p->GetBuffer()->GetCapacity(), 65535);
    // A negative maximum becomes a capacity of 0, and an add to such a buffer is dropped.
    Run("P:SetMaxNumParticles(-1) P:AddParticle(0.5, 0, 0, 0, 0, 0, 0)");
    EXPECT_EQ(p->GetBuffer()->GetCapacity(), 0);
    EXPECT_EQ(Eval("P:GetNumLiveParticles()"), "0");

    // Explicit axes switch camera facing off and are stored at unit length, so 2 and 3 both become
    // 1.
    Run("P:SetSpawnVectors(2, 0, 0, 0, 0, 3)");
    EXPECT_FALSE(p->IsCameraFacing());
    EXPECT_EQ(p->GetRightAxis(), Vector3(1, 0, 0));
    EXPECT_EQ(p->GetUpAxis(), Vector3(0, 0, 1));
    Run("P:SetSpawnVectors(0, 0, 0, 0, 5, 0)");  // no direction: the axes stay
    EXPECT_EQ(p->GetRightAxis(), Vector3(1, 0, 0));

    EXPECT_NE(Error("P:EnableBloomPass(1)").find("boolean expected"), std::string::npos);
    EXPECT_FALSE(p->IsBloomOn());
    // Only the last argument is unusable. The right axis would have become (0, 1, 0) if values
    // were stored while being read, so its old value shows that all arguments are read before the
    // first is applied.
    EXPECT_NE(Error("P:SetSpawnVectors(0, 1, 0, 1, 0, 'x')"), "");
    EXPECT_EQ(p->GetRightAxis(), Vector3(1, 0, 0));
    Run("P:SetLayer(3)");
    EXPECT_EQ(p->GetNode()->mLayer, 3);
}

TEST_F(ParticleEmitterTest, AddsAreCheckedInOrderAndSpawnRelativeToTheEntity) {
    ParticleEmitterComponent* p = Make({10, 0, 5});
    // The position given is an offset from the entity: (10, 0, 5) + (0, 1, 0) = (10, 1, 5). It is
    // resolved once, at the add, so moving the entity later leaves the particle behind.
    Run("P:AddParticle(1, 0, 1, 0, 0, 0, 0)");  // lifetime equal to the maximum
    ASSERT_EQ(p->GetNumLiveParticles(), 1);
    EXPECT_EQ(p->GetBuffer()->GetPositions()[0], Vector3(10, 1, 5));
    Side::T(entity).SetPosition({20, 0, 0});
    Tick();
    EXPECT_EQ(p->GetBuffer()->GetPositions()[0], Vector3(10, 1, 5));  // lives in the world

    struct Case {
        const char* call;
        const char* message;
    };
    // The cases share one emitter and build on each other: the fourth turns rotation on and the
    // fifth relies on it. They also fix the order of the checks. Lifetime 9 with the wrong
    // rotation mode reports the mode, and lifetime 9 with no UV frame size reports the lifetime,
    // so rotation comes first, then lifetime, then UV.
    const Case cases[] = {
        {"P:AddParticle(1.01, 0, 0, 0, 0, 0, 0)",
         "[VFXParticleEmit] Cannot AddParticle with lifetime 1.01 > 1.00 maximum; make lifetime smaller."},
        {"P:AddParticleUV(0.5, 0, 0, 0, 0, 0, 0, 0, 0)",
         "[VFXParticleEmit] Cannot AddParticleUV with SetUVFrameSize unset; add SetUVFrameSize."},
        {"P:AddRotatingParticle(0.5, 0, 0, 0, 0, 0, 0, 0, 0)",
         "[VFXParticleEmit] Cannot AddRotatingParticle with SetRotationStatus unset; add SetRotationStatus."},
        {"P:SetRotationStatus(true) P:AddParticle(9, 0, 0, 0, 0, 0, 0)",
         "[VFXParticleEmit] Cannot AddParticle with SetRotationStatus set; remove SetRotationStatus."},
        {"P:AddRotatingParticleUV(9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)",
         "[VFXParticleEmit] Cannot AddRotatingParticleUV with lifetime 9.00 > 1.00 maximum; make lifetime smaller."},
    };
    for (const Case& c : cases) {
        // Emptying the log for each case makes the count of one mean that a refused call reports
        // its first failed check and then stops.
        log.Clear();
        Run(c.call);
        EXPECT_EQ(p->GetNumLiveParticles(), 1) << c.call;
        EXPECT_EQ(log.Count("[VFXParticleEmit]"), 1u) << c.call;
        EXPECT_TRUE(log.Contains(c.message)) << c.call;
    }

    // UV mode after the buffer exists: the buffer gains zeroed offsets and keeps its particles.
    Run("P:SetUVFrameSize(0.5, 0.5) P:AddRotatingParticleUV(1, 0, 0, 0, 0, 0, 0, 45, 1, 0.5, 0)");
    ASSERT_EQ(p->GetNumLiveParticles(), 2);
    EXPECT_EQ(p->GetBuffer()->GetUVOffsets()[0], Vector2(0, 0));
    EXPECT_EQ(p->GetBuffer()->GetUVOffsets()[1], Vector2(0.5f, 0));
    EXPECT_EQ(p->GetBuffer()->GetAngles()[0], 0.0f);  // alive before the rotation arrays

    // A default emitter holds 32: the 33rd is dropped without a word.
    log.Clear();
    // The UV frame size is still set here and does not stop plain adds, unlike the rotation
    // status, which has to be turned off first.
    Run("P:ClearAllParticles() P:SetRotationStatus(false) for i = 1, 33 do P:AddParticle(1, 0, 0, 0, 0, 0, 0) end");
    EXPECT_EQ(p->GetNumLiveParticles(), 32);
    EXPECT_FALSE(log.Contains("[VFXParticleEmit]"));
}

// A lifetime that is no finite number would never end and hold its slot for good: it is refused
// like one above the maximum, also when the maximum itself is endless.
TEST_F(ParticleEmitterTest, ALifetimeThatIsNoFiniteNumberIsRefused) {
    // With an endless maximum, a plain "lifetime > maximum" test lets all three values through:
    // NaN compares false with everything, infinity is not above itself, and minus infinity lies
    // below. Only a separate check for finite numbers can refuse them.
    ParticleEmitterComponent* p = Make({0, 0, 0}, "P:SetMaxLifetime(math.huge) P:SetRotationStatus(true)");
    for (const char* lifetime : {"0/0", "math.huge", "-math.huge"}) {
        log.Clear();
        Run(std::string("P:AddRotatingParticle(") + lifetime + ", 0, 0, 0, 0, 0, 0, 0, 0)");
        EXPECT_EQ(p->GetNumLiveParticles(), 0) << lifetime;
        EXPECT_TRUE(log.Contains("[VFXParticleEmit] Cannot AddRotatingParticle with lifetime")) << lifetime;
    }
    Run("P:AddRotatingParticle(0.5, 0, 0, 0, 0, 0, 0, 0, 0)");
    EXPECT_EQ(p->GetNumLiveParticles(), 1);
    Run("P:FastForward(1)");
    EXPECT_EQ(p->GetNumLiveParticles(), 0) << "every accepted particle ends";
}

TEST_F(ParticleEmitterTest, BeforeConstructionCompletesThereIsNoBuffer) {
    Spawn({0, 0, 0});
    // The prefab is never completed here, so the add has no buffer to go to and the clear nothing
    // to empty. The lifetime equals the default maximum and is therefore not the reason that the
    // count stays 0.
    Run("P = E.entity:AddParticleEmitter() P:AddParticle(1, 0, 0, 0, 0, 0, 0) P:ClearAllParticles()");
    EXPECT_EQ(Eval("P:GetNumLiveParticles()"), "0");
}

TEST_F(ParticleEmitterTest, SleepFreezesAndFastForwardStepsOnce) {
    // The default maximum lifetime is 1, so it has to be raised for the 3 and 1.5 second particles
    // to be accepted.
    ParticleEmitterComponent* p = Make({0, 0, 0}, "P:SetMaxLifetime(5)");
    Run("P:AddParticle(3, 0, 0, 0, 1, 0, 0) P:AddParticle(1.5, 0, 0, 0, 1, 0, 0)");
    server.manager().SetEntitySleeping(entity, true);
    Tick();
    // Asleep, neither the tick nor the fast-forward ages anything, and the skipped time is not
    // made up later: the age after waking is 2, from the second FastForward alone.
    Run("P:FastForward(2)");
    EXPECT_EQ(p->GetBuffer()->GetAge(0), 0.0f);
    server.manager().SetEntitySleeping(entity, false);
    Run("P:FastForward(2)");
    ASSERT_EQ(p->GetNumLiveParticles(), 1);
    EXPECT_EQ(p->GetBuffer()->GetAge(0), 2.0f);
    // FastForward(2) is one step of two seconds, so x grows by the velocity of 1 just once. Sixty
    // ticks of 1/30 would cover the same time and move it by 60.
    EXPECT_EQ(p->GetBuffer()->GetPositions()[0].x, 1.0f);  // moved by its velocity once

    // A stale handle logs and changes nothing; the count gives no value.
    Remove(entity);
    log.Clear();
    // Counting the returned values tells "no value" apart from nil, which select would count as 1.
    EXPECT_EQ(Eval("select('#', P:GetNumLiveParticles())"), "0");
    Run("P:SetSortOrder(1)");
    EXPECT_EQ(log.Count("Stale Component Reference"), 2u);
}

TEST_F(ParticleEmitterTest, EnvelopesAreFoundByNameAndKind) {
    ParticleEmitterComponent* p = Make();
    Run(R"(E.entity:AddEnvelopeManager()
        E.EnvelopeManager:AddColourEnvelope("fade", { { 0, { 1, 1, 1, 1 } }, { 1, { 1, 1, 1, 0 } } })
        E.EnvelopeManager:AddVector2Envelope("grow", { { 0, { 1, 1 } }, { 1, { 2, 2 } } })
        P:SetColourEnvelope("fade") P:SetScaleEnvelope("grow"))");
    // The component holds a slot and not the name, so the expected slot is looked up through the
    // same kind of case-insensitive hash.
    const uint32_t fade = server.game.GetEnvelopes().FindByHash(HashStringNoCase("fade"));
    EXPECT_EQ(p->GetColourEnvelope().slot, fade);
    log.Clear();
    Run(R"(P:SetColourEnvelope("grow") P:SetScaleEnvelope("nothing"))");
    // A refused envelope leaves the earlier one in place instead of clearing it.
    EXPECT_EQ(p->GetColourEnvelope().slot, fade);
    EXPECT_TRUE(log.Contains(
        "[VFXParticleEmit] Cannot SetColourEnvelope with the envelope \"grow\" because it is of another kind."));
    EXPECT_TRUE(log.Contains(
        "[VFXParticleEmit] Cannot SetScaleEnvelope with the envelope \"nothing\" because it is not registered."));
}

TEST_F(ParticleEmitterTest, ResourcesThatCannotBeFoundAreLoggedAndDrawNothing) {
    ParticleEmitterComponent* p = Make();
    Run(R"(P:SetRenderResources("fx/none.tex", "shaders/vfx.qsh"))");
    EXPECT_TRUE(log.Contains(
        "[VFXParticleEmit] Cannot SetRenderResources with the texture \"fx/none.tex\" because it is invalid."));
    Run(R"(P:SetRenderResources("fx/spark.tex", "shaders/none.qsh"))");
    EXPECT_TRUE(log.Contains(
        "[VFXParticleEmit] Cannot SetRenderResources with the shader \"shaders/none.qsh\" because it is invalid."));
    // The two resources are handled separately: the texture found in the second call is kept
    // although its shader is missing.
    EXPECT_EQ(p->GetTexture(), texture);
    EXPECT_EQ(p->GetEffect(), INVALID_RESOURCE_HANDLE);
    // A living particle is needed for a job to exist at all; the job then has to cope with the
    // invalid effect by itself and issue no calls.
    Run("P:AddParticle(1, 0, 0, 0, 0, 0, 0)");
    ParticleEmitterRenderJob* job = Job(p);
    ASSERT_NE(job, nullptr);
    job->Execute(renderer, ViewData{}, nullptr);
    EXPECT_TRUE(renderer.Take().empty());
}

// The job draws from its copy: one buffer of six vertices per particle, the states in order, in
// the normal pass, and in the bloom pass only with bloom on.
TEST_F(ParticleEmitterTest, TheJobDrawsItsCopyInTheNormalAndBloomPasses) {
    ParticleEmitterComponent* p = Make({0, 0, 0}, R"(P:SetRenderResources("fx/spark.tex", "shaders/vfx.qsh")
        P:EnableDepthTest(true) P:SetBlendMode(2))");
    EXPECT_EQ(Job(p), nullptr);  // nothing alive, no job
    Run("P:AddParticle(1, 1, 2, 3, 0, 0, 0) P:AddParticle(1, 0, 0, 0, 0, 0, 0)");
    ParticleEmitterRenderJob* job = Job(p);
    ASSERT_NE(job, nullptr);
    // Emptying the buffer and changing the depth test between collecting and executing shows
    // whether the job still reads the live emitter.
    Run("P:ClearAllParticles() P:EnableDepthTest(false)");  // the job keeps what it copied

    for (int pass : {GameRenderer::kPassZPrepass, GameRenderer::kPassBloom}) {
        renderer.SetCurrentPass(pass);
        job->Execute(renderer, ViewData{}, nullptr);
    }
    EXPECT_TRUE(renderer.Take().empty());
    renderer.SetCurrentPass(GameRenderer::kPassNormal);
    job->Execute(renderer, ViewData{}, nullptr);
    // The buffer's id is known only once the job has run, so it is read from the renderer's newest
    // entry and then put into the expected lines.
    const std::string vb = std::to_string(renderer.buffers.rbegin()->first);
    // Two particles of six vertices give the 12 in the create line, at 24 bytes each. The vertex
    // buffer lives for this one draw: it is created before the states are set and released right
    // after drawing.
    EXPECT_EQ(renderer.Take(),
              (std::vector<std::string>{"Create 10 12 24 -> " + vb, "Blend 2", "Texture 0 " + std::to_string(texture),
                                        "Draw vb=" + vb + " 0+4294967295 fx=" + std::to_string(effect) + " at=0,0",
                                        "Release " + vb}));
    const testsupport::DrawLogDevice::DrawRecord& draw = renderer.device->draws.back();
    EXPECT_EQ(draw.depthFunction, CompareFunction::LessEqual);  // as collected
    EXPECT_EQ(draw.vertexDescription, renderer.GetParticleVertexDescription());
    // The depth test the job switched on is off again afterwards, so it does not carry over into
    // whatever draws next.
    EXPECT_EQ(renderer.GetRenderState().mPendingDepth.mFunction, CompareFunction::TestOff);
    const std::vector<float>& vertices = renderer.buffers.rbegin()->second;
    // Each vertex is six 4-byte values, which matches the 24 bytes above. The first belongs to the
    // particle at (1, 2, 3), and the 150-pixel texture makes its quad one unit wide, hence the
    // half units below.
    ASSERT_EQ(vertices.size(), 12u * 6u);
    EXPECT_FLOAT_EQ(vertices[0], 0.5f);  // 1 - 0.5 right
    EXPECT_FLOAT_EQ(vertices[1], 2.5f);  // 2 + 0.5 up

    Run("P:EnableBloomPass(true) P:AddParticle(1, 0, 0, 0, 0, 0, 0)");
    // The bloom setting is part of what a job copies, so the earlier job would still skip this
    // pass and a new one has to be collected.
    job = Job(p);
    renderer.SetCurrentPass(GameRenderer::kPassBloom);
    job->Execute(renderer, ViewData{}, nullptr);
    EXPECT_FALSE(renderer.Take().empty());
}

}  // namespace
}  // namespace componenttest
