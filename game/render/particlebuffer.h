#pragma once
// The live particles of one emitter as a structure of arrays of a fixed capacity (at most 65535),
// particles at 0 .. count-1 without holes, and the step that moves, turns and ages them. The
// owner decides whether a particle may be added (its own limits) and only adds below the
// capacity; render jobs copy whole arrays. Nothing is allocated by an add or an update: a dead
// particle is replaced by the last one, so the order of particles is not kept.
//
// Velocities are displacements per step: dt scales the acceleration and the ageing only.
//
// Ages are not stored: the buffer keeps a clock and each particle's birth time on it, so a step
// writes nothing per particle to age them (age = clock - birth), and it looks at lifetimes only
// once the clock reaches the earliest time any particle can die.
#include <cstdint>
#include <limits>
#include <memory>

#include "mathlib/vector.h"

class ParticleBuffer {
public:
    // UV offsets (zero-filled) only withUV; rotation arrays only through AllocateRotation.
    ParticleBuffer(uint16_t capacity, bool withUV);
    ParticleBuffer(const ParticleBuffer&) = delete;
    ParticleBuffer& operator=(const ParticleBuffer&) = delete;

    // Angle and angular-velocity arrays of the capacity, zero-filled, replacing any there were:
    // particles alive before start unturned.
    void AllocateRotation();
    // A UV-offset array, zero-filled, when the buffer has none; the particles stay.
    void AllocateUV();

    void AddParticle(float lifetime, const Vector3& position, const Vector3& velocity);
    void AddParticleUV(float lifetime, const Vector3& position, const Vector3& velocity, const Vector2& uvOffset);
    void AddRotatingParticle(float lifetime, const Vector3& position, const Vector3& velocity, float angle,
                             float angularVelocity);
    void AddRotatingParticleUV(float lifetime, const Vector3& position, const Vector3& velocity, float angle,
                               float angularVelocity, const Vector2& uvOffset);

    // One step. dt 0 changes nothing. With ground physics a particle at or below y = 0 stays
    // where it is (and stops turning), and one that falls below is put on y = 0.
    void Update(float dt, const Vector3& acceleration, float drag, float angularAcceleration, float angularDrag,
                bool groundPhysics);

    void Clear();
    uint16_t GetCount() const { return mCount; }
    uint16_t GetCapacity() const { return mCapacity; }
    bool HasUV() const { return mUVOffsets != nullptr; }
    bool HasRotation() const { return mAngles != nullptr; }

    const Vector3* GetPositions() const { return mPositions.get(); }
    const Vector3* GetVelocities() const { return mVelocities.get(); }
    const Vector2* GetUVOffsets() const { return mUVOffsets.get(); }
    const float* GetAngles() const { return mAngles.get(); }
    const float* GetAngularVelocities() const { return mAngularVelocities.get(); }
    const float* GetLifetimes() const { return mLifetimes.get(); }
    float GetAge(uint32_t index) const { return mClock - mBirths[index]; }
    // The first GetCount() ages into out.
    void CopyAges(float* out) const;

private:
    // Writes slot mCount's common fields; the caller increments the count.
    void Put(float lifetime, const Vector3& position, const Vector3& velocity);
    void Move(uint32_t from, uint32_t to);
    // Removes the particles past their lifetime and finds the next time one can die.
    void RemoveDead();
    // Moves the clock back to 0 (births with it) before it grows too coarse for short ages.
    void RebaseClock();
    void NoteDeath(float birth, float lifetime);

    // The clock and birth times are rebased once the clock passes this: a float at 8 s still
    // resolves a microsecond.
    static constexpr float kRebaseAfter = 8.0f;

    uint16_t mCount = 0;
    uint16_t mCapacity;
    std::unique_ptr<Vector3[]> mPositions;
    std::unique_ptr<Vector3[]> mVelocities;
    std::unique_ptr<Vector2[]> mUVOffsets;
    std::unique_ptr<float[]> mAngles;
    std::unique_ptr<float[]> mAngularVelocities;
    std::unique_ptr<float[]> mLifetimes;
    std::unique_ptr<float[]> mBirths;
    float mClock = 0.0f;
    // No particle dies before the clock reaches this (kept a little early against rounding).
    float mCheckDeathsAt = std::numeric_limits<float>::infinity();
};
