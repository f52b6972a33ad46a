#pragma once
// Checks, on a worker thread, that data files can be opened: scripts queue the files their
// prefabs name and every missing one is reported by a log line and an assertion report, so a
// broken asset list shows up without stalling the simulation.
//
// The script thread queues, pauses and aborts; the worker drains the queue and stops when it is
// empty. Paths queued while it runs are checked in the same run; paths queued after it stopped
// wait for the next start. Files are opened as streams on the data folder ("DEV") only.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "systemlib/mutex.h"
#include "systemlib/thread.h"

class FilesExistAsyncThread : public Thread {
public:
    // How long a paused worker sleeps before it looks at the flag again (a resume wakes it early).
    static constexpr int kPauseSleepMs = 250;

    FilesExistAsyncThread();
    // Aborts and waits for the worker.
    ~FilesExistAsyncThread() override;

    // The process-wide checker the scripts drive.
    static FilesExistAsyncThread& Get();

    // Queues a copy of the path and starts the worker (nothing more when it runs already).
    void QueueAndStart(const std::string& path);
    // Queues a copy of the path without starting the worker.
    void Queue(const std::string& path);
    // A pause is ignored while the queue is empty; resuming always applies.
    void SetPaused(bool paused);
    // Discards the queue (logging that when it held work), lifts any pause and waits for the
    // worker to end.
    void Abort();

    bool IsPaused() const { return mPaused.load(std::memory_order_acquire); }
    size_t GetQueueLength();

protected:
    void Main() override;

private:
    // Sleeps while paused; leaves early on resume, abort or stop.
    void WaitWhilePaused();

    Mutex mLock;  // guards mQueue
    std::deque<std::string> mQueue;
    std::atomic<bool> mPaused{false};
    // Wakes a paused worker when the pause is lifted.
    std::mutex mPauseMutex;
    std::condition_variable mPauseChanged;
};
