/*
 * Steps a particle buffer by hand and compares its arrays with worked-out values. Each test fills
 * a buffer, calls Update with a time step, motion settings and a ground flag, then reads the slots
 * back. A death moves another particle into the freed slot, so a slot index holds only until the
 * next Update. Position and angle take the whole new velocity once per step; only acceleration and
 * age are scaled by the length of the step.
 */
#include "game/render/particlebuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>

#include "systemlib/memorymanager.h"

namespace {

std::atomic<int> gRawAllocations{0};
// Serves the request through malloc while leaving a trace in gRawAllocations, so code under test
// runs normally and the test can still tell that it allocated.
void* CountingAllocator(size_t size) {
    ++gRawAllocations;
    return std::malloc(size);
}

const Vector3 kNone(0.0f, 0.0f, 0.0f);

// The cases fix the order within a step. With drag 0, y velocity becomes 0 + -2 * 0.5 = -1 and y
// becomes 5 - 1 = 4, the velocity added without dt. Drag scales the velocity after acceleration is
// added: with drag 1 the result is 0, where adding acceleration last would leave -1.
TEST(ParticleBuffer, StepCases) {
    struct Case {
        const char* name;
        float dt, drag;
        Vector3 acceleration;
        bool ground;
        Vector3 position, velocity;
        float lifetime, age;  // age reached by a first step of `age` seconds
        Vector3 expectedPosition, expectedVelocity;
        bool alive;
    };
    // clang-format off
    const Case cases[] = {
        {"dt 0 changes nothing", 0.0f, 0.5f, {0, -10, 0}, false, {1, 2, 3}, {1, 1, 1}, 0.0f, 0.0f, {1, 2, 3}, {1, 1, 1}, true},
        {"drag 0 keeps velocity plus acceleration", 0.5f, 0.0f, {0, -2, 0}, false, {0, 5, 0}, {1, 0, 0}, 2.0f, 0.0f,
         {1, 4, 0}, {1, -1, 0}, true},
        {"drag 1 stands still", 0.5f, 1.0f, {0, -2, 0}, false, {0, 5, 0}, {1, 0, 0}, 2.0f, 0.0f, {0, 5, 0}, {0, 0, 0}, true},
        {"age equal to lifetime lives", 0.5f, 0.0f, kNone, false, kNone, kNone, 1.0f, 0.5f, kNone, kNone, true},
        {"age beyond lifetime dies", 0.5f, 0.0f, kNone, false, kNone, kNone, 0.9f, 0.5f, kNone, kNone, false},
        {"lifetime 0 dies in the first step", 0.01f, 0.0f, kNone, false, kNone, kNone, 0.0f, 0.0f, kNone, kNone, false},
        {"ground: a particle on the plane stays", 1.0f, 0.0f, {0, -1, 0}, true, {2, 0, 2}, {1, 0, 0}, 9.0f, 0.0f,
         {2, 0, 2}, {1, -1, 0}, true},
        {"ground: below the plane is lifted, not moved", 1.0f, 0.0f, kNone, true, {2, -3, 2}, {1, 0, 0}, 9.0f, 0.0f,
         {2, 0, 2}, {1, 0, 0}, true},
        {"ground: falling through lands on the plane", 1.0f, 0.0f, kNone, true, {4, 1, 0}, {1, -5, 0}, 9.0f, 0.0f,
         {5, 0, 0}, {1, -5, 0}, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        ParticleBuffer buffer(4, false);
        buffer.AddParticle(c.lifetime, c.position, c.velocity);
        // Brings the particle to the wanted age without acceleration, drag or ground, so the
        // measured step below is the only one the case's settings apply to.
        if (c.age > 0.0f) buffer.Update(c.age, kNone, 0.0f, 0.0f, 0.0f, false);
        const Vector3 before = buffer.GetPositions()[0];
        buffer.Update(c.dt, c.acceleration, c.drag, 0.0f, 0.0f, c.ground);
        ASSERT_EQ(buffer.GetCount(), c.alive ? 1 : 0) << c.name;
        if (!c.alive) continue;
        // Taking off `before` and adding the start position removes whatever the ageing step
        // moved, so the expected position describes the measured step alone.
        EXPECT_EQ(buffer.GetPositions()[0] - before + c.position, c.expectedPosition) << c.name;
        EXPECT_EQ(buffer.GetVelocities()[0], c.expectedVelocity) << c.name;
        EXPECT_EQ(buffer.GetAge(0), c.age + c.dt) << c.name;
    }
}

TEST(ParticleBuffer, ADeadParticleTakesTheLastOnesPlaceAndThatOneIsAgedOnce) {
    ParticleBuffer buffer(4, true);
    buffer.AddParticleUV(0.5f, {0, 0, 0}, kNone, {0.1f, 0.1f});
    buffer.AddParticleUV(5.0f, {1, 0, 0}, kNone, {0.2f, 0.2f});
    buffer.AddParticleUV(5.0f, {2, 0, 0}, kNone, {0.3f, 0.3f});
    buffer.Update(1.0f, kNone, 0.0f, 0.0f, 0.0f, false);
    ASSERT_EQ(buffer.GetCount(), 2);
    EXPECT_EQ(buffer.GetPositions()[0].x, 2.0f);  // particle 2 moved into slot 0
    EXPECT_EQ(buffer.GetUVOffsets()[0], Vector2(0.3f, 0.3f));
    EXPECT_EQ(buffer.GetPositions()[1].x, 1.0f);
    // The moved particle must be neither skipped nor stepped again in its new slot: one Update of
    // 1.0 gives age 1.0, where a second pass would give 2.0.
    EXPECT_EQ(buffer.GetAge(0), 1.0f);
    EXPECT_EQ(buffer.GetAge(1), 1.0f);

    // Two deaths in a row, the last one among them.
    ParticleBuffer chain(4, false);
    // Each x holds the particle's lifetime, which identifies the survivor. The particle taken from
    // the end to fill slot 0 is dead as well, so a replacement has to be checked before the step
    // moves on.
    for (float life : {0.1f, 9.0f, 0.1f, 0.1f}) chain.AddParticle(life, {life, 0, 0}, kNone);
    chain.Update(1.0f, kNone, 0.0f, 0.0f, 0.0f, false);
    ASSERT_EQ(chain.GetCount(), 1);
    EXPECT_EQ(chain.GetPositions()[0].x, 9.0f);
}

TEST(ParticleBuffer, AgesAndDeathsHoldOverLongRuns) {
    // Quarter seconds add up exactly, so ages and the dying step are exact across many seconds.
    ParticleBuffer buffer(4, false);
    buffer.AddParticle(1e6f, kNone, kNone);
    // Thirty quarter seconds put the old particle at 7.5 before the young ones join, so each age
    // must count from its own add and not from the buffer's start.
    for (int step = 0; step < 30; ++step) buffer.Update(0.25f, kNone, 0.0f, 0.0f, 0.0f, false);
    buffer.AddParticle(1.0f, kNone, kNone);
    buffer.AddParticle(0.5f, kNone, kNone);
    // One row per step, one column per slot; -1 marks a particle that has died. The 0.5 second one
    // still lives at exactly 0.5 and is gone at 0.75. It sits in the last slot, so its death
    // reorders nothing.
    const float expected[][3] = {{7.75f, 0.25f, 0.25f}, {8.0f, 0.5f, 0.5f}, {8.25f, 0.75f, -1}, {8.5f, 1.0f, -1}};
    for (const auto& ages : expected) {
        buffer.Update(0.25f, kNone, 0.0f, 0.0f, 0.0f, false);
        const uint16_t alive = ages[2] < 0 ? 2 : 3;
        ASSERT_EQ(buffer.GetCount(), alive) << ages[0];
        float copied[3];
        buffer.CopyAges(copied);
        for (uint16_t i = 0; i < alive; ++i) {
            EXPECT_EQ(buffer.GetAge(i), ages[i]) << ages[0];
            EXPECT_EQ(copied[i], ages[i]) << ages[0];
        }
    }
    // The fifth step takes the one-second particle to 1.25, past its lifetime, and leaves only the
    // long-lived one.
    buffer.Update(0.25f, kNone, 0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ(buffer.GetCount(), 1);

    // Steps that do not add up exactly: an hour of them keeps a young particle's age to the step.
    ParticleBuffer hour(2, false);
    hour.AddParticle(1e9f, kNone, kNone);
    // 108000 steps of 1/30 make 3600 seconds. Floats near 3600 lie about 0.00024 apart, so a young
    // age taken as the difference of two such floats could not keep to the 1e-5 asked for below.
    for (int step = 0; step < 60 * 60 * 30; ++step) hour.Update(1.0f / 30.0f, kNone, 0.0f, 0.0f, 0.0f, false);
    hour.AddParticle(1.0f, kNone, kNone);
    for (int step = 0; step < 15; ++step) hour.Update(1.0f / 30.0f, kNone, 0.0f, 0.0f, 0.0f, false);
    EXPECT_NEAR(hour.GetAge(0), 3600.5f, 0.5f);
    EXPECT_NEAR(hour.GetAge(1), 0.5f, 1e-5f);

    // A step that is no finite number changes nothing, not even later ages.
    hour.Update(std::numeric_limits<float>::quiet_NaN(), kNone, 0.0f, 0.0f, 0.0f, false);
    hour.Update(1.0f / 30.0f, kNone, 0.0f, 0.0f, 0.0f, false);
    // Fifteen steps before the NaN and one after it make 16 / 30. Had the NaN entered any running
    // time, this age would be NaN too and the comparison would fail.
    EXPECT_NEAR(hour.GetAge(1), 16.0f / 30.0f, 1e-5f);
}

TEST(ParticleBuffer, RotationTurnsWithItsOwnDragAndStopsOnTheGround) {
    ParticleBuffer buffer(4, false);
    buffer.AddParticle(9.0f, {0, 1, 0}, kNone);  // alive before the arrays: starts at 0
    buffer.AllocateRotation();
    buffer.AddRotatingParticle(9.0f, {0, 1, 0}, kNone, 10.0f, 4.0f);
    buffer.AddRotatingParticle(9.0f, {0, 0, 0}, kNone, 10.0f, 4.0f);
    // Angular velocity gains 4 * 0.5 = 2 and is then halved by the drag: 0 becomes 1 and 4 becomes
    // 3. The angle adds that result once, so 10 becomes 13 for the particle above the plane.
    buffer.Update(0.5f, kNone, 0.0f, 4.0f, 0.5f, true);
    EXPECT_EQ(buffer.GetAngularVelocities()[0], 1.0f);
    EXPECT_EQ(buffer.GetAngles()[0], 1.0f);
    EXPECT_EQ(buffer.GetAngularVelocities()[1], 3.0f);
    EXPECT_EQ(buffer.GetAngles()[1], 13.0f);
    EXPECT_EQ(buffer.GetAngles()[2], 10.0f);  // on the ground: spin kept, angle not
    EXPECT_EQ(buffer.GetAngularVelocities()[2], 3.0f);
}

TEST(ParticleBuffer, AddsAndUpdatesAllocateNothing) {
    // Sixteen rounds of four adds fill the 64 slots exactly. Both optional sets of arrays exist
    // before counting starts, so their own allocations stay out of the count.
    ParticleBuffer buffer(64, true);
    buffer.AllocateRotation();
    gRawAllocations = 0;
    MemoryManager::SetRawAllocator(&CountingAllocator);
    for (int i = 0; i < 16; ++i) {
        buffer.AddParticle(0.2f, {0, 1, 0}, {0, 1, 0});
        buffer.AddParticleUV(1.0f, {0, 1, 0}, {0, 1, 0}, {0.5f, 0.5f});
        buffer.AddRotatingParticle(0.3f, {0, 1, 0}, {0, 1, 0}, 1.0f, 1.0f);
        buffer.AddRotatingParticleUV(2.0f, {0, 1, 0}, {0, 1, 0}, 1.0f, 1.0f, {0.5f, 0.5f});
    }
    // Eight quarter seconds end at 2.0, which equals the longest lifetime and so spares those 16
    // particles. The shorter ones die along the way, which puts slot moves under the allocation
    // check, with the ground on in every other step.
    for (int i = 0; i < 8; ++i) buffer.Update(0.25f, {0, -1, 0}, 0.1f, 1.0f, 0.1f, i % 2 == 0);
    MemoryManager::SetRawAllocator(nullptr);
    EXPECT_EQ(gRawAllocations.load(), 0);
    EXPECT_EQ(buffer.GetCount(), 16);  // only the 2-second ones are left
}

TEST(ParticleBuffer, UVOffsetsAddedLaterAreZeroAndKeepTheParticles) {
    ParticleBuffer buffer(2, false);
    buffer.AddParticle(1.0f, {3, 0, 0}, kNone);
    EXPECT_FALSE(buffer.HasUV());
    // The offsets are allocated while a particle is alive, so its slot must read as zero instead
    // of uninitialised memory.
    buffer.AllocateUV();
    ASSERT_TRUE(buffer.HasUV());
    EXPECT_EQ(buffer.GetCount(), 1);
    EXPECT_EQ(buffer.GetUVOffsets()[0], Vector2(0.0f, 0.0f));
    EXPECT_EQ(buffer.GetPositions()[0].x, 3.0f);
}

}  // namespace
