#pragma once
// A cloud server's performance record for its hosting backend: the last 120 samples of the
// simulation's step, script-call and physics durations (milliseconds), and the running time
// that decides when their averages are reported.
#include <array>
#include <cstdint>

class ServerStats {
public:
    static constexpr int kSamples = 120;
    // Seconds of (unpaused) time between two reports.
    static constexpr float kReportInterval = 60.0f;
    enum Ring { kStep, kScript, kPhysics, kRingCount };

    // One frame's durations, each in milliseconds, over the oldest sample.
    void Record(float stepMs, float scriptMs, float physicsMs);
    // Adds the frame's time; true once it has passed the report interval, and the time starts over.
    bool AddTime(float seconds);
    // The sum of the ring's samples over kSamples: slots not written yet count as 0.
    float Average(Ring ring) const;

private:
    std::array<std::array<float, kSamples>, kRingCount> mRings{};
    uint32_t mWrites = 0;
    float mTime = 0.0f;
};
