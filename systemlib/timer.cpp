#include "systemlib/timer.h"

#include <atomic>
#include <ctime>

#include "systemlib/thread.h"

namespace {
constexpr double kTicksPerSecond = 1e9;
std::atomic<float> gSecondsPerTick{static_cast<float>(1.0 / kTicksPerSecond)};
std::atomic<TimeStampSource> gTimeStampSource{nullptr};

int64_t MonotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

void InitTimerFrequency() { gSecondsPerTick.store(static_cast<float>(1.0 / kTicksPerSecond)); }

float GetSecondsPerTick() { return gSecondsPerTick.load(std::memory_order_relaxed); }

void SetTimeStampSource(TimeStampSource source) { gTimeStampSource.store(source); }

int64_t GetTimeStamp() {
    TimeStampSource source = gTimeStampSource.load(std::memory_order_relaxed);
    return source ? source() : MonotonicNow();
}

int64_t GetTimeStamp(int64_t& stamp) {
    stamp = GetTimeStamp();
    return stamp;
}

float GetSecondsSince(int64_t stamp) {
    return static_cast<float>(static_cast<double>(GetTimeStamp() - stamp) * GetSecondsPerTick());
}

FrameLimiter::FrameLimiter(float interval, Sleeper sleeper)
    : mStart(GetTimeStamp()), mInterval(interval), mSleeper(sleeper ? sleeper : &Thread::Sleep) {}

void FrameLimiter::Restart() { GetTimeStamp(mStart); }

void FrameLimiter::Wait(bool maySleep) {
    for (;;) {
        const float remaining = mInterval - GetSecondsSince(mStart);
        if (remaining <= 0.0f) return;
        if (remaining > kSpinThreshold && maySleep) mSleeper(1);
    }
}
