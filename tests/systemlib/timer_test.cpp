#include "systemlib/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"
#include "systemlib/memorystatus.h"

using testsupport::LogCapture;

namespace {

constexpr int64_t kTicksPerMs = 1000000;

// A hand-driven clock: every reading moves it on by a small step, every sleep by the time slept.
int64_t gNow = 0;
int64_t gStepPerRead = 0;
int64_t gStart = 0;
float gInterval = 0;
std::vector<float> gRemainingAtSleep;

int64_t FakeNow() { return gNow += gStepPerRead; }
void FakeSleep(uint32_t milliseconds) {
    gRemainingAtSleep.push_back(gInterval - static_cast<float>(gNow - gStart) * 1e-9f);
    gNow += milliseconds * kTicksPerMs;
}

class FakeClock : public testing::Test {
protected:
    void SetUp() override {
        gNow = 1000 * kTicksPerMs;
        gStepPerRead = 0;
        gRemainingAtSleep.clear();
        InitTimerFrequency();
        SetTimeStampSource(&FakeNow);
    }
    void TearDown() override { SetTimeStampSource(nullptr); }
};

TEST_F(FakeClock, FrameLimiterSleepsThenSpins) {
    struct Case {
        float interval;
        int64_t elapsedBeforeWait;  // ticks
        bool maySleep;
        size_t sleeps;
    };
    const Case cases[] = {
        {0.010f, 20 * kTicksPerMs, true, 0},  // already passed: returns at once
        {0.010f, 0, true, 8},                 // 10 ms left: sleeps while more than 2 ms are left
        {0.010f, 0, false, 0},                // not allowed to sleep: spins all the way
        {0.0025f, 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " " << c.elapsedBeforeWait << " " << c.maySleep);
        gRemainingAtSleep.clear();
        gStepPerRead = 0;
        gStart = gNow;
        gInterval = c.interval;
        FrameLimiter limiter(c.interval, &FakeSleep);
        gNow += c.elapsedBeforeWait;
        gStepPerRead = 10000;  // 10 microseconds per reading: the spin makes progress
        limiter.Wait(c.maySleep);
        EXPECT_EQ(gRemainingAtSleep.size(), c.sleeps);
        for (float remaining : gRemainingAtSleep) EXPECT_GT(remaining, FrameLimiter::kSpinThreshold);
        EXPECT_GE(static_cast<float>(gNow - gStart) * 1e-9f, c.interval);
        // The spin after the last sleep ends the wait within one reading of the interval.
        if (c.elapsedBeforeWait == 0) {
            EXPECT_LE(gNow - gStart, static_cast<int64_t>(c.interval * 1e9) + 2 * 10000);
        }
    }
}

TEST_F(FakeClock, SecondsSinceAndRestart) {
    int64_t stamp;
    EXPECT_EQ(GetTimeStamp(stamp), gNow);
    gNow += 1500 * kTicksPerMs;
    EXPECT_FLOAT_EQ(GetSecondsSince(stamp), 1.5f);

    FrameLimiter limiter(1.0f, &FakeSleep);
    gNow += 5000 * kTicksPerMs;
    limiter.Restart();  // the 5 s before it do not count
    const int64_t restarted = gNow;
    gStepPerRead = kTicksPerMs;
    limiter.Wait(true);
    EXPECT_FALSE(gRemainingAtSleep.empty());
    EXPECT_GE(gNow - restarted, 1000 * kTicksPerMs);
    EXPECT_LE(gNow - restarted, 1003 * kTicksPerMs);
}

TEST_F(FakeClock, PeriodicMemoryReport) {
    LogCapture capture;
    auto reports = [&] { return capture.Count("[SYSMEM]"); };
    SetMemoryReportInterval(0);
    gNow += 100000 * kTicksPerMs;
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 0u);

    SetMemoryReportInterval(5);  // from 0: the clock restarts now
    gNow += 4900 * kTicksPerMs;
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 0u);
    gNow += 100 * kTicksPerMs;
    LogMemoryStatusPeriodically();
    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(capture.Count("[PRCMEM]PWS:"), 1u);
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
    EXPECT_LE(sys.availablePhysical, sys.totalPhysical);
    EXPECT_LE(sys.loadPercent, 100u);
    EXPECT_GT(sys.availableVirtual, 0u);
    EXPECT_EQ(sys.availableExtendedVirtual, 0u);
    ProcessMemoryInfo proc;
    ASSERT_TRUE(ReadProcessMemoryInfo(proc));
    EXPECT_GT(proc.workingSet, 0u);
    EXPECT_GE(proc.peakWorkingSet, proc.workingSet);

    LogCapture capture;
    LogMemoryStatus(false);
    LogMemoryStatus(true);
    std::vector<testsupport::CapturedLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);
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
