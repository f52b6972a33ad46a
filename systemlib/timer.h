#pragma once
// The high-resolution timer (a monotonic counter in nanosecond ticks) and the frame limiter
// that paces the main loop and the input thread.
#include <cstdint>

// Seconds per tick = 1 / counter frequency. Usable before it is called: the counter's
// frequency is fixed on this platform.
void InitTimerFrequency();
float GetSecondsPerTick();
// The current counter, stored into stamp and returned.
int64_t GetTimeStamp(int64_t& stamp);
int64_t GetTimeStamp();
// (now - stamp) x seconds per tick.
float GetSecondsSince(int64_t stamp);

// Tests drive time by hand with a replacement counter; null restores the monotonic clock.
using TimeStampSource = int64_t (*)();
void SetTimeStampSource(TimeStampSource source);

class FrameLimiter {
public:
    // Tests replace the millisecond sleep; null means Thread::Sleep.
    using Sleeper = void (*)(uint32_t milliseconds);
    // Time left below which the wait spins rather than sleeps: a 1 ms sleep may take longer.
    static constexpr float kSpinThreshold = 0.002f;

    explicit FrameLimiter(float interval, Sleeper sleeper = nullptr);

    void Restart();
    void SetInterval(float seconds) { mInterval = seconds; }
    float GetInterval() const { return mInterval; }
    // Returns once the interval has passed since the start; does not restart.
    void Wait(bool maySleep);

private:
    int64_t mStart;
    float mInterval;
    Sleeper mSleeper;
};
