/*
 * Keeps the three durations of a frame in parallel rings that share one write counter, so a slot
 * index means the same frame in each ring.
 */
#include "gamelib/serverstats.h"

void ServerStats::Record(float stepMs, float scriptMs, float physicsMs) {
    const uint32_t slot = mWrites++ % kSamples;
    mRings[kStep][slot] = stepMs;
    mRings[kScript][slot] = scriptMs;
    mRings[kPhysics][slot] = physicsMs;
}

bool ServerStats::AddTime(float seconds) {
    mTime += seconds;
    if (!(mTime > kReportInterval)) return false;
    // Time beyond the interval is dropped, not carried over: at 60.5 seconds the next count starts
    // from 0.
    mTime = 0.0f;
    return true;
}

float ServerStats::Average(Ring ring) const {
    float sum = 0.0f;
    for (float sample : mRings[ring]) sum += sample;
    return sum / kSamples;
}
