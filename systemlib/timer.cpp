#include "systemlib/timer.h"

#include <sys/prctl.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>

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

void SleepUntil(int64_t stamp) {
    // The kernel may otherwise defer a wake-up by the thread's timer slack (50 us by default)
    // to batch it with others; a frame wants its deadline.
    thread_local const bool fineSlack = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)fineSlack;
    timespec deadline;
    deadline.tv_sec = static_cast<time_t>(stamp / 1000000000);
    deadline.tv_nsec = static_cast<long>(stamp % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

FrameLimiter::FrameLimiter(float interval, Sleeper sleeper)
    : mStart(GetTimeStamp()), mInterval(interval), mSleeper(sleeper ? sleeper : &SleepUntil) {}

void FrameLimiter::Restart() { GetTimeStamp(mStart); }

int64_t FrameLimiter::GetDeadline() const {
    // Rounded up, so that a wake-up at the deadline finds the interval passed.
    return mStart + static_cast<int64_t>(std::ceil(static_cast<double>(mInterval) / GetSecondsPerTick()));
}

void FrameLimiter::Wait(bool maySleep) {
    // A platform whose sleep rounds to its scheduler's tick has to spin out the last
    // milliseconds; the monotonic clock's absolute sleep wakes on time, so the whole wait sleeps.
    while (mInterval - GetSecondsSince(mStart) > 0.0f) {
        if (maySleep) mSleeper(GetDeadline());
    }
}
