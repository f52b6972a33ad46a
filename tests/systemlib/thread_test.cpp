/*
 * Runs real threads against the thread wrapper, the counting semaphore and the two locks. Test
 * classes derive from the wrapper and note in their members what Main and the hooks see; the test
 * reads those once a semaphore or a join has put the two sides in order. Time limits on nearly all
 * semaphore waits turn a lost signal into a failed check instead of a hang.
 */
#include "systemlib/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "systemlib/criticalsection.h"
#include "systemlib/mutex.h"
#include "systemlib/orvusemaphore.h"

using testsupport::AssertCounter;
using testsupport::LogCapture;

namespace {

constexpr uint32_t kWaitLimitMs = 5000;

// Loops until asked to stop; OnStop wakes it through the semaphore.
class LoopThread : public Thread {
public:
    // At 23 characters the name is longer than the 15 Linux keeps for a thread, yet the log line
    // must carry it whole.
    LoopThread() : Thread("LoopThreadWithALongName", 2) {}
    std::atomic<int> starts{0}, stops{0}, joins{0}, loops{0};
    std::atomic<uint32_t> id{0};
    OrvuSemaphore wake;
    OrvuSemaphore started;

protected:
    void Main() override {
        // Stored before the signal, so a test that has waited on started reads the finished id.
        id = GetCurrentId();
        started.Signal();
        while (IsRunning()) {
            ++loops;
            // The result does not matter: woken or timed out, the loop goes back to ask IsRunning.
            wake.WaitFor(kWaitLimitMs);
        }
    }
    void OnStart() override { ++starts; }
    void OnStop() override {
        ++stops;
        // The semaphore counts, so a signal given before the loop reaches its wait is not lost.
        wake.Signal();
    }
    void OnJoined() override { ++joins; }
};

TEST(Thread, StartStopJoin) {
    LogCapture capture;
    LoopThread thread;
    EXPECT_FALSE(thread.HasHandle());
    thread.Start();
    EXPECT_TRUE(thread.IsRunning());
    // Start can return before Main has run, and id is set only there.
    ASSERT_TRUE(thread.started.WaitFor(kWaitLimitMs));
    thread.Start();  // already running: no second OnStart
    EXPECT_EQ(thread.starts, 1);
    EXPECT_NE(thread.id, Thread::GetCurrentId());
    EXPECT_TRUE(capture.Contains("THREAD - started 'LoopThreadWithALongName' (" + std::to_string(thread.id) + ")"));
    EXPECT_EQ(capture.Lines().at(0).level, LOG_LEVEL_WARNING);

    // Join on a running thread also asks it to stop: OnStop wakes the loop, and the handle is gone
    // on return.
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.HasHandle());
    EXPECT_EQ(thread.stops, 1);
    EXPECT_EQ(thread.joins, 1);
    thread.JoinIfRunning();  // ended: nothing happens
    EXPECT_EQ(thread.joins, 1);

    // A joined thread starts again.
    thread.Start();
    // The first wait took the count back to 0, so only the second run's signal can satisfy this
    // one.
    ASSERT_TRUE(thread.started.WaitFor(kWaitLimitMs));
    thread.Join();
    EXPECT_EQ(thread.starts, 2);
    EXPECT_EQ(thread.joins, 2);
}

// Reads its own name and scheduling from inside. Plain members are enough because the test looks
// at them after Join.
class NamedThread : public Thread {
public:
    NamedThread() : Thread("A name longer than fifteen", 1) {}
    char seenName[32] = {};
    // The expected policy and priority are both 0 on Linux, so -1 shows whether Main really wrote
    // them.
    int seenPolicy = -1;
    int seenPriority = -1;

protected:
    void Main() override {
        pthread_getname_np(pthread_self(), seenName, sizeof seenName);
        sched_param param{};
        pthread_getschedparam(pthread_self(), &seenPolicy, &param);
        seenPriority = param.sched_priority;
    }
};

TEST(Thread, NamedAtNormalPriorityAndClearsRunningWhenMainReturns) {
    LogCapture capture;
    NamedThread thread;
    thread.Start();
    thread.Join();
    EXPECT_STREQ(thread.seenName, "A name longer t");
    EXPECT_EQ(thread.seenPolicy, SCHED_OTHER);
    EXPECT_EQ(thread.seenPriority, 0);

    // Main returned before anyone asked it to stop: the flag clears by itself, and a new Start
    // collects the ended thread first.
    thread.Start();
    // Nothing signals the end of Main, so the flag is polled, for about five seconds at the least
    // before giving up.
    for (int i = 0; i < 5000 && thread.IsRunning(); ++i) Thread::Sleep(1);
    EXPECT_FALSE(thread.IsRunning());
    // A cleared flag does not free the thread: the handle stays until a join collects it.
    EXPECT_TRUE(thread.HasHandle());
    thread.Start();
    thread.Join();
    EXPECT_FALSE(thread.HasHandle());
}

// OnJoined runs even when no thread was ever started, while OnStop does not, so an OnJoined hook
// cannot assume that Main ran.
TEST(Thread, JoinWithoutStartCallsOnJoined) {
    LoopThread thread;
    thread.Join();
    EXPECT_EQ(thread.joins, 1);
    EXPECT_EQ(thread.stops, 0);
    EXPECT_FALSE(thread.HasHandle());
}

TEST(OrvuSemaphore, PingPongBetweenThreads) {
    OrvuSemaphore ping, pong;
    constexpr int kRounds = 1000;
    // Round i writes 2i+1 before ping and 2i+2 before pong: 1 and 2 in round 0, 1999 and 2000 in
    // the last. A wake without its signal would find the wrong number.
    std::atomic<int> turn{0};
    std::atomic<bool> failed{false};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Leaving early sends no pong; the other side's bounded wait then ends and its loop
            // stops.
            if (!ping.WaitFor(kWaitLimitMs) || turn.load() != 2 * i + 1) {
                failed = true;
                return;
            }
            turn.store(2 * i + 2);
            pong.Signal();
        }
    });
    for (int i = 0; i < kRounds && !failed; ++i) {
        turn.store(2 * i + 1);
        ping.Signal();
        if (!pong.WaitFor(kWaitLimitMs) || turn.load() != 2 * i + 2) failed = true;
    }
    other.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(ping.GetCount(), 0);
    EXPECT_EQ(pong.GetCount(), 0);
}

TEST(OrvuSemaphore, CountsAndRefusesBeyondMaximum) {
    LogCapture capture;
    AssertCounter asserts;
    OrvuSemaphore semaphore;
    EXPECT_FALSE(semaphore.WaitFor(1));
    for (int i = 0; i < OrvuSemaphore::kMaxCount; ++i) semaphore.Signal();
    EXPECT_EQ(semaphore.GetCount(), OrvuSemaphore::kMaxCount);
    EXPECT_EQ(asserts.Count(), 0u);
    // One signal beyond the maximum is dropped: the count stays, and a single assert reports it.
    semaphore.Signal();
    EXPECT_EQ(semaphore.GetCount(), OrvuSemaphore::kMaxCount);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(capture.Contains("::ReleaseSemaphore GetLastError ["));
    EXPECT_TRUE(capture.Contains("Break at: "));
    semaphore.Wait();
    EXPECT_EQ(semaphore.GetCount(), OrvuSemaphore::kMaxCount - 1);
}

// Both locks are recursive and keep other threads out while held.
template <typename Lock>
void ExpectRecursiveExclusion(Lock& lock) {
    lock.lock();
    lock.lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.lock();
        entered = true;
        lock.unlock();
    });
    // Gives the other thread time to reach the lock; without it the check could pass merely
    // because that thread had not started.
    Thread::Sleep(20);
    EXPECT_FALSE(entered);
    // Held twice, so this only brings the depth from 2 to 1.
    lock.unlock();
    Thread::Sleep(5);
    EXPECT_FALSE(entered);  // still held once
    lock.unlock();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(Locks, RecursiveAndExclusive) {
    Mutex mutex;
    ExpectRecursiveExclusion(mutex);
    CriticalSection section;
    EXPECT_EQ(section.GetSpinCount(), 100u);
    ExpectRecursiveExclusion(section);
}

// Another thread holds the lock: a bounded wait gives up, and succeeds once the lock is free.
// The holder itself takes it again at once and must release it as often.
TEST(Locks, TryLockGivesUpOnAHeldLock) {
    Mutex mutex;
    EXPECT_TRUE(mutex.TryLock(0));
    EXPECT_TRUE(mutex.TryLock(0));
    mutex.Unlock();
    OrvuSemaphore held, release, released;
    std::thread holder([&] {
        mutex.Lock();
        held.Signal();
        release.WaitFor(kWaitLimitMs);
        mutex.Unlock();
        released.Signal();
    });
    // Two takes and one release leave the lock held once, so the holder cannot get in before this
    // line.
    mutex.Unlock();
    ASSERT_TRUE(held.WaitFor(kWaitLimitMs));
    EXPECT_FALSE(mutex.TryLock(0));
    EXPECT_FALSE(mutex.TryLock(10));
    release.Signal();
    // Waits until the holder has unlocked, so the next TryLock meets a free lock.
    ASSERT_TRUE(released.WaitFor(kWaitLimitMs));
    EXPECT_TRUE(mutex.TryLock(kWaitLimitMs));
    mutex.Unlock();
    holder.join();
    // A bounded wait that outlasts the holder takes the lock.
    std::thread brief([&] {
        mutex.Lock();
        held.Signal();
        Thread::Sleep(20);
        mutex.Unlock();
    });
    ASSERT_TRUE(held.WaitFor(kWaitLimitMs));
    EXPECT_TRUE(mutex.TryLock(kWaitLimitMs));
    mutex.Unlock();
    brief.join();
    EXPECT_TRUE(mutex.TryLock(Mutex::kWaitForever));
    mutex.Unlock();
}

TEST(Locks, CriticalSectionLockCountsUnderContention) {
    CriticalSection section;
    // Deliberately not atomic: 4 threads times 20000 gives 80000 only if the lock loses no update.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CriticalSectionLock lock(section);
                ++counter;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
}

}  // namespace
