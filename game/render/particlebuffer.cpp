#include "game/render/particlebuffer.h"

#include <cmath>

#include "util/profiler.h"

ParticleBuffer::ParticleBuffer(uint16_t capacity, bool withUV)
    : mCapacity(capacity),
      mPositions(new Vector3[capacity]),
      mVelocities(new Vector3[capacity]),
      mLifetimes(new float[capacity]),
      mBirths(new float[capacity]) {
    if (withUV) AllocateUV();
}

void ParticleBuffer::AllocateRotation() {
    mAngles.reset(new float[mCapacity]());
    mAngularVelocities.reset(new float[mCapacity]());
}

void ParticleBuffer::AllocateUV() {
    if (!mUVOffsets) mUVOffsets.reset(new Vector2[mCapacity]());
}

void ParticleBuffer::Clear() {
    mCount = 0;
    mClock = 0.0f;
    mCheckDeathsAt = std::numeric_limits<float>::infinity();
}

void ParticleBuffer::CopyAges(float* out) const {
    const float now = mClock;
    const float* __restrict birth = mBirths.get();
    for (uint32_t i = 0; i < mCount; ++i) out[i] = now - birth[i];
}

void ParticleBuffer::NoteDeath(float birth, float lifetime) {
    // A particle dies once clock - birth > lifetime in float arithmetic; the margin (far above the
    // rounding of either side) makes sure the check never starts after that. The emitters refuse
    // lifetimes that are no finite number; one given here all the same gives a NaN, which the
    // comparison ignores.
    const float at = (birth + lifetime) - 1e-5f * (std::fabs(birth) + std::fabs(lifetime) + 1.0f);
    if (at < mCheckDeathsAt) mCheckDeathsAt = at;
}

void ParticleBuffer::Put(float lifetime, const Vector3& position, const Vector3& velocity) {
    mBirths[mCount] = mClock;
    NoteDeath(mClock, lifetime);
    mLifetimes[mCount] = lifetime;
    mPositions[mCount] = position;
    mVelocities[mCount] = velocity;
}

void ParticleBuffer::AddParticle(float lifetime, const Vector3& position, const Vector3& velocity) {
    Put(lifetime, position, velocity);
    ++mCount;
}

void ParticleBuffer::AddParticleUV(float lifetime, const Vector3& position, const Vector3& velocity,
                                   const Vector2& uvOffset) {
    mUVOffsets[mCount] = uvOffset;
    AddParticle(lifetime, position, velocity);
}

void ParticleBuffer::AddRotatingParticle(float lifetime, const Vector3& position, const Vector3& velocity, float angle,
                                         float angularVelocity) {
    mAngles[mCount] = angle;
    mAngularVelocities[mCount] = angularVelocity;
    AddParticle(lifetime, position, velocity);
}

void ParticleBuffer::AddRotatingParticleUV(float lifetime, const Vector3& position, const Vector3& velocity,
                                           float angle, float angularVelocity, const Vector2& uvOffset) {
    mUVOffsets[mCount] = uvOffset;
    AddRotatingParticle(lifetime, position, velocity, angle, angularVelocity);
}

void ParticleBuffer::Move(uint32_t from, uint32_t to) {
    mLifetimes[to] = mLifetimes[from];
    mBirths[to] = mBirths[from];
    mPositions[to] = mPositions[from];
    mVelocities[to] = mVelocities[from];
    if (mUVOffsets) mUVOffsets[to] = mUVOffsets[from];
    if (mAngles) {
        mAngles[to] = mAngles[from];
        mAngularVelocities[to] = mAngularVelocities[from];
    }
}

void ParticleBuffer::Update(float dt, const Vector3& acceleration, float drag, float angularAcceleration,
                            float angularDrag, bool groundPhysics) {
    ProfileScope scope("ParticleBuffer::Update", __FILE__, __LINE__);
    // A step that is not a finite number would poison the clock and with it every later age.
    if (dt == 0.0f || !std::isfinite(dt)) return;
    const uint32_t n = mCount;
    // The arrays as plain floats, so that the loops below vectorise.
    static_assert(sizeof(Vector3) == 3 * sizeof(float));
    float* __restrict p = reinterpret_cast<float*>(mPositions.get());
    float* __restrict v = reinterpret_cast<float*>(mVelocities.get());
    const float keep = 1.0f - drag;
    const float ax = dt * acceleration.x, ay = dt * acceleration.y, az = dt * acceleration.z;
    if (!groundPhysics) {
        // Four particles are twelve floats: the acceleration repeats every three, so a block of
        // four runs as plain float lanes.
        constexpr uint32_t kBlock = 4;
        float push[3 * kBlock];
        for (uint32_t k = 0; k < 3 * kBlock; k += 3) {
            push[k] = ax;
            push[k + 1] = ay;
            push[k + 2] = az;
        }
        const uint32_t blocked = n - n % kBlock;
        for (uint32_t j = 0; j < 3 * blocked; j += 3 * kBlock)
            for (uint32_t k = 0; k < 3 * kBlock; ++k) {
                const float velocity = (v[j + k] + push[k]) * keep;
                v[j + k] = velocity;
                p[j + k] += velocity;
            }
        for (uint32_t j = 3 * blocked; j < 3 * n; ++j) {
            const float velocity = (v[j] + push[j % 3]) * keep;
            v[j] = velocity;
            p[j] += velocity;
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            const float vx = (v[3 * i] + ax) * keep, vy = (v[3 * i + 1] + ay) * keep, vz = (v[3 * i + 2] + az) * keep;
            v[3 * i] = vx;
            v[3 * i + 1] = vy;
            v[3 * i + 2] = vz;
            if (p[3 * i + 1] > 0.0f) {
                p[3 * i] += vx;
                p[3 * i + 1] += vy;
                p[3 * i + 2] += vz;
            }
            if (p[3 * i + 1] < 0.0f) p[3 * i + 1] = 0.0f;
        }
    }
    if (mAngles) {
        float* __restrict angle = mAngles.get();
        float* __restrict spin = mAngularVelocities.get();
        const float keepSpin = 1.0f - angularDrag;
        const float push = dt * angularAcceleration;
        for (uint32_t i = 0; i < n; ++i) {
            spin[i] = (spin[i] + push) * keepSpin;
            if (!groundPhysics || p[3 * i + 1] > 0.0f) angle[i] += spin[i];
        }
    }
    // Ageing is the clock's step; every particle is aged before any is removed, so a particle
    // moved into a dead one's slot is only tested, which is what ageing it after the move would give.
    mClock += dt;
    if (mClock >= kRebaseAfter) RebaseClock();
    if (mClock >= mCheckDeathsAt) RemoveDead();
}

void ParticleBuffer::RemoveDead() {
    const float now = mClock;
    mCheckDeathsAt = std::numeric_limits<float>::infinity();
    uint32_t count = mCount;
    for (uint32_t i = 0; i < count;) {
        if (now - mBirths[i] > mLifetimes[i]) {
            --count;
            Move(count, i);
            continue;
        }
        NoteDeath(mBirths[i], mLifetimes[i]);
        ++i;
    }
    mCount = static_cast<uint16_t>(count);
}

void ParticleBuffer::RebaseClock() {
    // clock - birth is the same float before and after: 0 - (birth - clock) only flips a sign.
    const float now = mClock;
    mClock = 0.0f;
    mCheckDeathsAt = std::numeric_limits<float>::infinity();
    float* __restrict birth = mBirths.get();
    for (uint32_t i = 0; i < mCount; ++i) {
        birth[i] -= now;
        NoteDeath(birth[i], mLifetimes[i]);
    }
}
