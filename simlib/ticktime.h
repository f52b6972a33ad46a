#pragma once
// A point of simulated time: whole fixed ticks plus a fraction of a second.
#include <cstdint>

// One fixed tick: 1/30 s in single precision. Every comparison and subtraction of simulated time
// uses this exact value.
constexpr float kTickLength = 0.033333335f;

struct TickTime {
    uint32_t ticks = 0;
    float fraction = 0.0f;

    // "Sim Time": the seconds since tick 0.
    float Seconds() const { return static_cast<float>(ticks) * kTickLength + fraction; }
};

// Seconds from b to a; a must not be earlier than b (the tick difference is unsigned).
inline float SecondsBetween(const TickTime& a, const TickTime& b) {
    uint32_t ticks = a.ticks - b.ticks;
    return static_cast<float>(ticks) * kTickLength + a.fraction - b.fraction;
}
