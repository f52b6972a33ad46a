#pragma once
// Time stamps for the simulation's measurements (monotonic, nanoseconds).
#include <chrono>
#include <cstdint>

inline int64_t SimTimeStamp() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline float SimSecondsSince(int64_t stamp) { return static_cast<float>(SimTimeStamp() - stamp) * 1e-9f; }
