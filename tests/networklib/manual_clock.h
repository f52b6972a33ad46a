#pragma once
// The engine's time stamps under a test's hand while it lives (nanosecond ticks).
#include <atomic>
#include <cstdint>

#include "systemlib/timer.h"

namespace webtest {

class ManualClock {
public:
    ManualClock() {
        Now() = 1'000'000'000'000;
        SetTimeStampSource([] { return Now().load(); });
    }
    ~ManualClock() { SetTimeStampSource(nullptr); }
    void Advance(double seconds) { Now() += static_cast<int64_t>(seconds * 1e9); }

private:
    static std::atomic<int64_t>& Now() {
        static std::atomic<int64_t> now{0};
        return now;
    }
};

}  // namespace webtest
