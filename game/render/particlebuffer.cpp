#include "game/render/particlebuffer.h"

#include "util/profiler.h"

ParticleBuffer::ParticleBuffer(uint16_t capacity, bool withUV)
    : mCapacity(capacity),
      mPositions(new Vector3[capacity]),
      mVelocities(new Vector3[capacity]),
      mLifetimes(new float[capacity]),
      mAges(new float[capacity]) {
    if (withUV) AllocateUV();
}

void ParticleBuffer::AllocateRotation() {
    mAngles.reset(new float[mCapacity]());
    mAngularVelocities.reset(new float[mCapacity]());
}

void ParticleBuffer::AllocateUV() {
    if (!mUVOffsets) mUVOffsets.reset(new Vector2[mCapacity]());
}

void ParticleBuffer::Put(float lifetime, const Vector3& position, const Vector3& velocity) {
    mAges[mCount] = 0.0f;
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
    mAges[to] = mAges[from];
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
    if (dt == 0.0f) return;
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
    // Every particle is aged once before any is removed: a particle moved into a dead one's
    // slot is then only tested, which is what ageing it after the move would give.
    float* __restrict age = mAges.get();
    const float* __restrict life = mLifetimes.get();
    uint32_t dead = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const float aged = age[i] + dt;
        age[i] = aged;
        dead |= aged > life[i] ? 1u : 0u;
    }
    if (!dead) return;
    uint32_t count = n;
    for (uint32_t i = 0; i < count;) {
        if (mAges[i] <= mLifetimes[i]) {
            ++i;
            continue;
        }
        --count;
        Move(count, i);
    }
    mCount = static_cast<uint16_t>(count);
}
