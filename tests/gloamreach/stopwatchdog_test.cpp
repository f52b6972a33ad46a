// The watchdog of a stop against fake probes: a clock of the test's own, a stop, a wait on the
// window system, and an end that only records its line. It ends a stop only once a step has waited
// on the window system for its grace, and only a grace after the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gloamreach/stopwatchdog.h"

namespace {

using std::chrono::milliseconds;
constexpr milliseconds kGrace = StopWatchdog::kDefaultGrace;
constexpr milliseconds kLong{3600000};  // a wait that outlasts any grace: a message box left up
constexpr auto kBound = std::chrono::seconds(10);

class FakeProbes {
public:
    StopWatchdog::Probes Make() {
        return {.stopRequested =
                    [this] {
                        ++mLooks;
                        return stop.load();
                    },
                .wait =
                    [this] {
                        return WindowSystemWatch::Wait{milliseconds(waited.load()), WindowSystemWatch::kRenderCommand};
                    },
                .now = [this] { return StopWatchdog::Clock::time_point(milliseconds(now.load())); },
                .end =
                    [this](const std::string& line) {
                        std::lock_guard<std::mutex> guard(mLock);
                        mEnds.push_back(line);
                    }};
    }
    // Lets the watchdog look twice more, so that one whole look saw what the test set; false when
    // it stopped looking.
    bool LetItLook() {
        const int from = mLooks.load();
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (mLooks.load() < from + 2) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }
    // The lines of its ends, once it ended (bounded).
    std::vector<std::string> AwaitEnd() {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (Ends().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        return Ends();
    }
    std::vector<std::string> Ends() {
        std::lock_guard<std::mutex> guard(mLock);
        return mEnds;
    }

    std::atomic<bool> stop{false};
    std::atomic<int64_t> waited{0};  // milliseconds
    std::atomic<int64_t> now{0};     // milliseconds on the test's clock

private:
    std::atomic<int> mLooks{0};
    std::mutex mLock;
    std::vector<std::string> mEnds;
};

const std::string kEndLine =
    "The render thread has been stuck in one command for 5000 ms while the client stops; the client ends now";

TEST(StopWatchdog, EndsAStopOnlyOnceAStepHasWaitedOnTheWindowSystemForItsGrace) {
    FakeProbes probes;
    probes.waited = kLong.count();
    const StopWatchdog watchdog(probes.Make(), kGrace, milliseconds(1));
    // No stop: however long a step waits.
    probes.now = kLong.count();
    ASSERT_TRUE(probes.LetItLook());
    EXPECT_TRUE(probes.Ends().empty());

    // A stop, long ago: no step waiting (the render thread between commands, or in one that waits
    // elsewhere by design), then one that waited less than the grace.
    probes.waited = 0;
    probes.stop = true;
    ASSERT_TRUE(probes.LetItLook());
    probes.now += kLong.count();
    for (milliseconds waited : {milliseconds(0), kGrace - milliseconds(1)}) {
        probes.waited = waited.count();
        ASSERT_TRUE(probes.LetItLook());
        EXPECT_TRUE(probes.Ends().empty()) << waited.count();
    }
    probes.waited = kGrace.count();
    EXPECT_EQ(probes.AwaitEnd(), std::vector<std::string>{kEndLine});
}

TEST(StopWatchdog, TheGraceRunsFromTheStopAsWell) {
    FakeProbes probes;
    probes.waited = kLong.count();  // long in progress when the stop comes
    const StopWatchdog watchdog(probes.Make(), kGrace, milliseconds(1));
    probes.stop = true;
    ASSERT_TRUE(probes.LetItLook());
    probes.now = (kGrace - milliseconds(1)).count();
    probes.waited += (kGrace - milliseconds(1)).count();
    ASSERT_TRUE(probes.LetItLook());
    EXPECT_TRUE(probes.Ends().empty());
    probes.now = kGrace.count();
    const std::vector<std::string> ends = probes.AwaitEnd();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].rfind("The render thread has been stuck in one command for 3604", 0), 0u) << ends[0];
}

}  // namespace
