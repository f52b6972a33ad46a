/*
 * Checks the frame limiter, elapsed time and the periodic memory report on a fake clock, and
 * sleeping and the memory figures on the real machine. The fixture makes FakeNow the source of
 * time stamps, and the tests then move time by changing gNow. A fake sleep notes its deadline and
 * moves gNow there, so waits cost no real time. The clock's state is global, so the fixture resets
 * it before each of its tests.
 */
#include "systemlib/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/test_support.h"
#include "systemlib/memorystatus.h"

using testsupport::LogCapture;

namespace {

// Ticks are nanoseconds, a million to the millisecond.
constexpr int64_t kTicksPerMs = 1000000;

// A hand-driven clock: every reading moves it on by a small step, every sleep to its deadline.
int64_t gNow = 0;
// At 0 the clock stands still between readings, and a wait that spins on it would never end.
int64_t gStepPerRead = 0;
std::vector<int64_t> gDeadlines;
// Where a sleep wakes relative to its deadline (a signal, a coarse timer).
int64_t gWakeOffset = 0;

// The step is added before the value is returned, so even the first reading is one step later.
int64_t FakeNow() { return gNow += gStepPerRead; }
void FakeSleepUntil(int64_t deadline) {
    gDeadlines.push_back(deadline);
    // The maximum keeps time from running backwards. With a 10 ms deadline and an offset of -3 ms
    // the sleep wakes at 7 ms.
    gNow = std::max(gNow, deadline + gWakeOffset);
    gWakeOffset = 0;  // an early wake happens once
}

// The deadline is the interval's nanoseconds after the start, give or take the rounding of the
// counter's single-precision period.
void ExpectDeadline(const FrameLimiter& limiter, int64_t start, float interval) {
    EXPECT_NEAR(static_cast<double>(limiter.GetDeadline() - start), static_cast<double>(interval) * 1e9, 100.0);
}

class FakeClock : public testing::Test {
protected:
    void SetUp() override {
        gNow = 1000 * kTicksPerMs;
        gStepPerRead = 0;
        gWakeOffset = 0;
        gDeadlines.clear();
        InitTimerFrequency();
        SetTimeStampSource(&FakeNow);
    }
    // The source outlives the fixture, and the tests on the real clock must not read the fake one.
    void TearDown() override { SetTimeStampSource(nullptr); }
};

TEST_F(FakeClock, FrameLimiterSleepsToTheDeadline) {
    struct Case {
        const char* what;
        float interval;
        int64_t elapsedBeforeWait;  // ticks
        bool maySleep;
        int64_t wakeOffset;  // ticks
        size_t sleeps;
    };
    // All intervals are 10 ms. After 20 ms nothing is left to wait for; after 9.9 ms the remaining
    // 0.1 ms still takes a sleep; a wake at 7 ms takes a second one, which arrives because the
    // offset is used up.
    const Case cases[] = {
        {"already passed: returns at once", 0.010f, 20 * kTicksPerMs, true, 0, 0},
        {"one sleep to the deadline", 0.010f, 0, true, 0, 1},
        {"a short remainder still sleeps", 0.010f, 9900 * 1000, true, 0, 1},
        {"woken early: sleeps again", 0.010f, 0, true, -3 * kTicksPerMs, 2},
        {"not allowed to sleep: spins", 0.010f, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gDeadlines.clear();
        // The clock must stand still while the limiter is built, so that its start is exactly the
        // one noted here.
        gStepPerRead = 0;
        gWakeOffset = c.wakeOffset;
        const int64_t start = gNow;
        FrameLimiter limiter(c.interval, &FakeSleepUntil);
        ExpectDeadline(limiter, start, c.interval);
        gNow += c.elapsedBeforeWait;
        gStepPerRead = 10000;  // 10 microseconds per reading: a spin makes progress
        limiter.Wait(c.maySleep);
        ASSERT_EQ(gDeadlines.size(), c.sleeps);
        // A sleep after an early wake aims at the same deadline, not at a fresh interval.
        for (int64_t deadline : gDeadlines) EXPECT_EQ(deadline, limiter.GetDeadline());
        EXPECT_GE(static_cast<float>(gNow - start) * 1e-9f, c.interval);
        // Sleeping or spinning, the wait ends within a reading or two of the deadline.
        if (c.elapsedBeforeWait < static_cast<int64_t>(c.interval * 1e9)) {
            // The case that was already 10 ms late is left out, as it could not meet this bound of
            // 20 microseconds.
            EXPECT_LE(gNow - limiter.GetDeadline(), 2 * 10000);
        }
    }
}

TEST(Timer, SleepUntilWakesAtItsDeadlineOnTheMonotonicClock) {
    SleepUntil(GetTimeStamp() - 1000 * kTicksPerMs);  // passed: returns at once
    const int64_t deadline = GetTimeStamp() + 2 * kTicksPerMs;
    SleepUntil(deadline);
    EXPECT_GE(GetTimeStamp(), deadline);

    // Without a sleep function of its own the limiter waits in real time. Only the lower bound is
    // checked, since a busy machine may wake late.
    FrameLimiter limiter(0.002f);
    limiter.Wait(true);
    EXPECT_GE(GetTimeStamp(), limiter.GetDeadline());
}

TEST_F(FakeClock, SecondsSinceAndRestart) {
    int64_t stamp;
    // The call both fills its argument and returns the same reading.
    EXPECT_EQ(GetTimeStamp(stamp), gNow);
    gNow += 1500 * kTicksPerMs;
    EXPECT_FLOAT_EQ(GetSecondsSince(stamp), 1.5f);

    FrameLimiter limiter(1.0f, &FakeSleepUntil);
    gNow += 5000 * kTicksPerMs;
    limiter.Restart();  // the 5 s before it do not count
    const int64_t restarted = gNow;
    ExpectDeadline(limiter, restarted, 1.0f);
    gStepPerRead = kTicksPerMs;
    limiter.Wait(true);
    EXPECT_EQ(gDeadlines.size(), 1u);
    EXPECT_GE(gNow - restarted, 1000 * kTicksPerMs);
    // One sleep reaches 1000 ms, and at 1 ms a reading there is room for two more.
    EXPECT_LE(gNow - restarted, 1002 * kTicksPerMs);
}

TEST_F(FakeClock, PeriodicMemoryReport) {
    LogCapture capture;
    auto reports = [&] { return capture.Count("[SYSMEM]"); };
    // An interval of 0 turns the report off, however much time passes.
    SetMemoryReportInterval(0);
    gNow += 100000 * kTicksPerMs;
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 0u);

    SetMemoryReportInterval(5);  // from 0: the clock restarts now
    gNow += 4900 * kTicksPerMs;
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 0u);
    // 4.9 s was too early; with this 0.1 s exactly 5 s have passed, and that is enough.
    gNow += 100 * kTicksPerMs;
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(capture.Count("[PRCMEM]PWS:"), 1u);
    // A report starts the period anew, so a second call at the same moment logs nothing.
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 1u);
    gNow += 5000 * kTicksPerMs;
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 2u);

    SetMemoryReportInterval(0);
    gNow += 50000 * kTicksPerMs;
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 2u);
}

TEST(MemoryStatus, ReadsThisMachineAndProcess) {
    SystemMemoryInfo sys;
    ASSERT_TRUE(ReadSystemMemoryInfo(sys));
    EXPECT_GT(sys.totalPhysical, 0u);
    // The figures differ from machine to machine, so only relations between them are checked.
    EXPECT_LE(sys.availablePhysical, sys.totalPhysical);
    EXPECT_LE(sys.loadPercent, 100u);
    EXPECT_GT(sys.availableVirtual, 0u);
    EXPECT_EQ(sys.availableExtendedVirtual, 0u);
    ProcessMemoryInfo proc;
    ASSERT_TRUE(ReadProcessMemoryInfo(proc));
    EXPECT_GT(proc.workingSet, 0u);
    EXPECT_GE(proc.peakWorkingSet, proc.workingSet);

    LogCapture capture;
    // Each call logs a system line and a process line: false gives the long form, true the short
    // tagged one, four lines in all.
    LogMemoryStatus(false);
    LogMemoryStatus(true);
    std::vector<testsupport::CapturedLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(lines[0].text.rfind("\nSystem Memory:\n\tMemory Load: ", 0), 0u);
    EXPECT_NE(lines[0].text.find("\n\tAvailable Extended Virtual Memory: 0m"), std::string::npos);
    EXPECT_EQ(lines[1].text.rfind("\nProcess Memory:\n\tPeak Working Set Size: ", 0), 0u);
    EXPECT_EQ(lines[2].text.rfind("[SYSMEM]", 0), 0u);
    EXPECT_NE(lines[2].text.find(" XM:0m"), std::string::npos);
    EXPECT_EQ(lines[3].text.rfind("[PRCMEM]PWS:", 0), 0u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, LOG_LEVEL_INFO);
        EXPECT_EQ(line.channels, LOG_CHANNEL_GENERAL);
    }
}

}  // namespace
