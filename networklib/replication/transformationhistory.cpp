/*
 * Keeps timed positions and angles in a ring buffer and reads them back at a chosen time. Write
 * admits samples in time order and drops the oldest at the limit; Sample walks back from the
 * newest to find the pair around a time. The pruning methods shorten the history from its old end.
 * All of them reach the ring through At, which counts from mHead, so index 0 is the oldest sample
 * and mCount - 1 the newest.
 */
#include "networklib/replication/transformationhistory.h"

#include <cmath>

#include "systemlib/assert.h"

namespace {

// Storage beyond this many samples is given back when the history is cleared.
constexpr size_t kKeptStorage = 32;
constexpr size_t kFirstStorage = 16;

float SquaredDistance(const Vector3& a, const Vector3& b) { return (a - b).LengthSquared(); }

// From a towards b by f, the shorter way round the circle of degrees.
float LerpAngle(float a, float b, float f) {
    // From 350 to 10 the sum is -160, lifted to 200 here, so the difference is 20 and half way
    // gives 360. The result is not wrapped back into one turn.
    float difference = std::fmod(b - a + 180.0f, 360.0f);
    if (difference < 0.0f) difference += 360.0f;
    return a + (difference - 180.0f) * f;
}

}  // namespace

// A resolution of 50 and a span of 1000 give 21 samples; a resolution of 0 gives one and avoids
// the division.
TransformationHistory::TransformationHistory(uint32_t resolution, uint32_t span)
    : mMaxSamples(resolution ? span / resolution + 1 : 1), mResolution(resolution) {
    mRing.resize(mMaxSamples);
}

void TransformationHistory::Push(const Entry& sample) {
    // ClearStorage may have released the ring, and At takes an index modulo its size, so there
    // must be storage before At is used.
    if (mRing.empty()) mRing.resize(kFirstStorage);
    if (mCount == mRing.size()) {
        // Full: twice the storage, the samples laid out again from the start.
        std::vector<Entry> grown(mRing.size() * 2);
        // At still reads the old ring through the old mHead here, so the swap and the reset of
        // mHead come after the copying.
        for (uint32_t i = 0; i < mCount; ++i) grown[i] = At(i);
        mRing.swap(grown);
        mHead = 0;
    }
    At(mCount) = sample;
    ++mCount;
}

void TransformationHistory::PopOldest() {
    mHead = (mHead + 1) % mRing.size();
    --mCount;
}

void TransformationHistory::ClearStorage() {
    mHead = 0;
    mCount = 0;
    if (mRing.size() > kKeptStorage) std::vector<Entry>().swap(mRing);
}

void TransformationHistory::Write(const Vector3& position, float angle, uint32_t time, bool force) {
    if (mCount > 0) {
        // The signed difference keeps the order right when the 32-bit time wraps: 5 counts as
        // later than 0xFFFFFFF0.
        Entry& newest = At(mCount - 1);
        // Older than the newest: appending it would break the time order Sample relies on.
        if (static_cast<int32_t>(time - newest.time) < 0) return;
        if (time - newest.time < mResolution) {
            if (!force) return;
            if (time == newest.time) {
                newest.position = position;
                newest.angle = angle;
                return;
            }
        }
        if (mCount >= mMaxSamples) PopOldest();
    }
    Push(Entry{time, position, angle});
}

uint32_t TransformationHistory::GetLatestTime() const {
    ORVU_ASSERT(mCount > 0);
    return mCount ? At(mCount - 1).time : 0;
}

void TransformationHistory::GetLatest(Vector3& position, float& angle) const {
    ORVU_ASSERT(mCount > 0);
    if (!mCount) return;
    position = At(mCount - 1).position;
    angle = At(mCount - 1).angle;
}

int TransformationHistory::Sample(Vector3& position, float& angle, uint32_t t, uint32_t now) const {
    if (mCount == 0) return 1;
    for (uint32_t i = mCount; i-- > 0;) {
        const TransformationHistory::Entry& s = At(i);
        if (s.time > t) continue;
        if (i == mCount - 1) {
            if (s.time >= now) return 1;
            const float f = static_cast<float>(t - s.time) / static_cast<float>(now - s.time);
            position = s.position + (position - s.position) * f;
            angle = mInterpolateRotation ? LerpAngle(s.angle, angle, f) : s.angle;
            return 2;
        }
        // The walk passed over this later sample because its time is above t, so the divisor is
        // above zero and f stays below 1.
        const TransformationHistory::Entry& later = At(i + 1);
        const float f = static_cast<float>(t - s.time) / static_cast<float>(later.time - s.time);
        position = s.position + (later.position - s.position) * f;
        angle = mInterpolateRotation ? LerpAngle(s.angle, later.angle, f) : later.angle;
        return 2;
    }
    position = At(0).position;
    angle = At(0).angle;
    return 0;
}

bool TransformationHistory::IsStationary(float squaredDistance) const {
    if (mCount <= 1) return true;
    const Vector3& oldest = At(0).position;
    for (uint32_t i = 1; i < mCount; ++i)
        if (SquaredDistance(At(i).position, oldest) >= squaredDistance) return false;
    return true;
}

void TransformationHistory::KeepNewestOnly() {
    if (mCount == 0) return;
    // A copy, since ClearStorage may free the ring that a reference would point into.
    const TransformationHistory::Entry newest = At(mCount - 1);
    ClearStorage();
    Push(newest);
}

bool TransformationHistory::CollapseIfStationary(float squaredDistance) {
    if (mCount == 0) return true;
    if (!IsStationary(squaredDistance)) return false;
    KeepNewestOnly();
    return true;
}

bool TransformationHistory::PruneBeforeClosest(const Vector3& point, float squaredDistance) {
    uint32_t first = 0;
    while (first < mCount && SquaredDistance(At(first).position, point) >= squaredDistance) ++first;
    if (first == mCount) return false;
    uint32_t closest = first;
    float best = SquaredDistance(At(first).position, point);
    // With squared distances 90, 40, 10, 5, 8, 1 and a limit of 50, the search starts at 40 and
    // stops at 5, because 8 is farther. Three samples are dropped; the 1 is not reached.
    while (closest + 1 < mCount) {
        const float next = SquaredDistance(At(closest + 1).position, point);
        if (!(next < best)) break;
        best = next;
        ++closest;
    }
    for (uint32_t i = 0; i < closest; ++i) PopOldest();
    return true;
}

void TransformationHistory::Clear() { ClearStorage(); }
