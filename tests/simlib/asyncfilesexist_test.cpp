// The file-existence checker: what it reports for present and missing files, pausing, aborting.
#include "simlib/asyncfilesexist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/file_layer_fixture.h"

namespace {

// Two files exist on disk; the tests queue other paths to provoke a report, which shows both as an
// error line in the log and as a counted assert.
class FilesExistAsyncTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        WriteData("anim/present.zip", "zip");
        WriteData("images/present.tex", "tex");
    }

    // Matches on the text that the error lines share, so it totals the reports for all paths; a
    // test that cares about one path counts the full text instead.
    size_t Missing() const { return log.Count("Error: Could not find file: "); }

    testsupport::AssertCounter asserts;
};

TEST_F(FilesExistAsyncTest, ReportsEachMissingFileOnceAndNothingForPresentOnes) {
    FilesExistAsyncThread checker;
    checker.Queue("anim/present.zip");
    checker.Queue("anim/missing.zip");
    checker.Queue("images/present.tex");
    // Only this last call starts the worker, so the three paths queued before it are already there
    // and the start line can announce 4 files.
    checker.QueueAndStart("sound/missing.fsb");
    checker.Join();  // the worker drains the whole queue before it ends

    EXPECT_EQ(Missing(), 2u);
    EXPECT_EQ(log.Count("Error: Could not find file: anim/missing.zip"), 1u);
    EXPECT_EQ(log.Count("Error: Could not find file: sound/missing.fsb"), 1u);
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(log.Contains("FilesExistAsyncThread started (4 files)..."));
    EXPECT_EQ(log.Count("... FilesExistAsyncThread complete"), 1u);
    EXPECT_EQ(checker.GetQueueLength(), 0u);
}

TEST_F(FilesExistAsyncTest, StartsAgainAfterItFinished) {
    FilesExistAsyncThread checker;
    checker.QueueAndStart("images/gone.tex");
    checker.Join();
    // The same path goes through the same checker again. It is reported a second time, so a
    // finished run leaves no memory of the paths it checked: 1 + 1 = 2.
    checker.QueueAndStart("images/gone.tex");
    checker.Join();
    EXPECT_EQ(Missing(), 2u);
    EXPECT_EQ(log.Count("... FilesExistAsyncThread complete"), 2u);
}

TEST_F(FilesExistAsyncTest, QueuedPathsWaitForAStart) {
    FilesExistAsyncThread checker;
    checker.Queue("images/gone.tex");
    EXPECT_FALSE(checker.IsRunning());
    EXPECT_EQ(checker.GetQueueLength(), 1u);
    EXPECT_EQ(Missing(), 0u);
}

TEST_F(FilesExistAsyncTest, PauseIsIgnoredWhileTheQueueIsEmpty) {
    FilesExistAsyncThread checker;
    // With nothing queued this request is dropped, which is why the tests that need a paused
    // checker queue their paths first.
    checker.SetPaused(true);
    EXPECT_FALSE(checker.IsPaused());
    checker.Queue("images/gone.tex");
    checker.SetPaused(true);
    EXPECT_TRUE(checker.IsPaused());
    checker.SetPaused(false);
    EXPECT_FALSE(checker.IsPaused());
}

TEST_F(FilesExistAsyncTest, PausedWorkerTakesNoFileUntilResumed) {
    FilesExistAsyncThread checker;
    checker.Queue("images/gone1.tex");
    checker.Queue("images/gone2.tex");
    // Pausing before Start leaves the worker no moment in which it could take a file ahead of the
    // pause.
    checker.SetPaused(true);
    checker.Start();
    // Gives a worker that ignored the pause time to take a file. A slow machine can't make a
    // correct worker fail here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(checker.IsRunning());
    EXPECT_EQ(checker.GetQueueLength(), 2u);
    EXPECT_EQ(Missing(), 0u);

    // Read before the resume, so the measured time covers the wake-up and both checks.
    auto resumed = std::chrono::steady_clock::now();
    checker.SetPaused(false);
    checker.Join();
    EXPECT_EQ(Missing(), 2u);
    // The resume wakes the worker instead of waiting out its pause step.
    EXPECT_LT(std::chrono::steady_clock::now() - resumed, std::chrono::seconds(5));
}

TEST_F(FilesExistAsyncTest, AbortDiscardsQueuedWorkLiftsThePauseAndWaits) {
    FilesExistAsyncThread checker;
    checker.Queue("images/gone1.tex");
    checker.Queue("images/gone2.tex");
    checker.SetPaused(true);
    checker.Start();
    // The paused worker still holds two unchecked paths. Abort has to release it and throw them
    // away, so neither a missing-file line nor an assert may follow.
    checker.Abort();
    EXPECT_FALSE(checker.IsRunning());
    EXPECT_FALSE(checker.IsPaused());
    EXPECT_EQ(checker.GetQueueLength(), 0u);
    EXPECT_EQ(log.Count("FilesExistAsyncThread aborted."), 1u);
    EXPECT_EQ(Missing(), 0u);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(FilesExistAsyncTest, AbortOfAnIdleEmptyCheckerLogsNothing) {
    FilesExistAsyncThread checker;
    // Covers both idle states: a checker that never ran, and below one whose run has ended with
    // its queue drained.
    checker.Abort();
    checker.QueueAndStart("images/present.tex");
    checker.Join();
    checker.Abort();
    EXPECT_FALSE(log.Contains("FilesExistAsyncThread aborted."));
}

TEST_F(FilesExistAsyncTest, PathsQueuedFromAnotherThreadWhileItRunsAreAllChecked) {
    FilesExistAsyncThread checker;
    constexpr int kPaths = 200;
    std::thread producer([&] {
        // A call may find the worker busy, just ending or already gone, so a path must be picked
        // up in each case.
        for (int i = 0; i < kPaths; ++i) checker.QueueAndStart("images/gone" + std::to_string(i) + ".tex");
    });
    // The producer has to end first: otherwise it could queue more paths after the checker's Join
    // had returned.
    producer.join();
    checker.Join();
    // Every path was taken by some run: none is left behind and none is checked twice.
    EXPECT_EQ(checker.GetQueueLength(), 0u);
    EXPECT_EQ(Missing(), static_cast<size_t>(kPaths));
}

}  // namespace
