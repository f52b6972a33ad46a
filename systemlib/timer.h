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

// Sleeps until the monotonic counter reaches the stamp; returns at once when it has.
void SleepUntil(int64_t stamp);

class FrameLimiter {
public:
    // Tests replace the sleep to a deadline (a counter stamp); null means SleepUntil.
    using Sleeper = void (*)(int64_t deadline);

    explicit FrameLimiter(float interval, Sleeper sleeper = nullptr);

    void Restart();
    void SetInterval(float seconds) { mInterval = seconds; }
    float GetInterval() const { return mInterval; }
    // Returns once the interval has passed since the start; does not restart. With sleeping
    // allowed the thread sleeps to the frame's deadline (the kernel's timer wakes it well within
    // a tenth of a millisecond); otherwise it spins.
    void Wait(bool maySleep);
    // The counter stamp at which the interval has passed.
    int64_t GetDeadline() const;

private:
    int64_t mStart;
    float mInterval;
    Sleeper mSleeper;
};
