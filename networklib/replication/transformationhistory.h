#pragma once
// The recent positions and headings of one entity, each with its time, for showing a
// replicated entity smoothly between updates and for checking the local movement prediction
// against the host: a queue of timed samples at least `resolution` apart in time, at most
// span / resolution + 1 of them, the oldest first.
#include <cstdint>
#include <vector>

#include "mathlib/vector.h"

class TransformationHistory {
public:
    struct Entry {
        uint32_t time = 0;  // milliseconds
        Vector3 position;
        float angle = 0.0f;  // heading in degrees
    };

    // Storage for the maximum number of samples is taken at once.
    TransformationHistory(uint32_t resolution, uint32_t span);

    // Appends a sample at least `resolution` after the newest one (dropping the oldest when
    // full). A sample sooner than that is ignored, unless force: then one at the newest time
    // replaces the newest position and angle, and a later one is appended. A sample older than
    // the newest (by the signed 32-bit difference of the times) is ignored even with force:
    // samples stay in time order.
    void Write(const Vector3& position, float angle, uint32_t time, bool force);

    // Only for a history that is not empty.
    uint32_t GetLatestTime() const;
    void GetLatest(Vector3& position, float& angle) const;

    // The position and angle at time t, given the caller's current position and angle (in) and
    // the current time: 2 when interpolated (between the two samples around t, or past the
    // newest from it towards the current position), 1 when nothing changed (empty, or t at or
    // after the newest sample while now is not later than it), 0 when t is before every sample
    // (the oldest sample's position and angle are given).
    int Sample(Vector3& position, float& angle, uint32_t t, uint32_t now) const;

    // True when at most one sample is held or all lie within the squared distance of the oldest.
    bool IsStationary(float squaredDistance) const;
    // Keeps only the newest sample.
    void KeepNewestOnly();
    // Empty: true. Not stationary: false. Stationary: keeps the newest sample only and is true.
    bool CollapseIfStationary(float squaredDistance);
    // Drops every sample older than the one closest to the point, taken from the first sample
    // within the squared distance on while the samples come closer. False, changing nothing,
    // when empty or no sample is that close.
    bool PruneBeforeClosest(const Vector3& point, float squaredDistance);
    void Clear();

    // With it set, Sample interpolates angles the shorter way round; otherwise it takes them
    // from the samples as they are.
    void SetInterpolateRotation(bool interpolate) { mInterpolateRotation = interpolate; }
    bool GetInterpolateRotation() const { return mInterpolateRotation; }

    uint32_t GetSampleCount() const { return mCount; }
    uint32_t GetMaxSamples() const { return mMaxSamples; }
    // Samples held per sample the history can hold.
    float GetFillRatio() const { return static_cast<float>(mCount) / static_cast<float>(mMaxSamples); }

private:
    const Entry& At(uint32_t index) const { return mRing[(mHead + index) % mRing.size()]; }
    Entry& At(uint32_t index) { return mRing[(mHead + index) % mRing.size()]; }
    void Push(const Entry& sample);
    void PopOldest();
    void ClearStorage();

    std::vector<Entry> mRing;
    uint32_t mHead = 0;
    uint32_t mCount = 0;
    uint32_t mMaxSamples;
    uint32_t mResolution;
    bool mInterpolateRotation = false;
};
