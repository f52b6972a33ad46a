#pragma once
// A worker thread that runs one unit of work per start signal: the poster signals the start
// semaphore and, when it needs the outcome, waits on the done semaphore, which the thread signals
// after each DoWork. The frame's update thread and render thread are of this kind.
#include <atomic>
#include <cstdint>

#include "systemlib/orvusemaphore.h"
#include "systemlib/thread.h"

// T is the derived thread class.
template <typename T>
class JobThread : public Thread {
public:
    explicit JobThread(const char* name) : Thread(name, 0) {}
    // Derived classes join in their own destructor, while their DoWork still exists.
    ~JobThread() override { JoinIfRunning(); }

    OrvuSemaphore& GetStartSemaphore() { return mStart; }
    OrvuSemaphore& GetDoneSemaphore() { return mDone; }
    // The system id of the thread running Main; 0 from each start until the new thread runs (the
    // id of a thread that has ended would let a caller take the next one's start for done).
    uint32_t GetThreadId() const { return mThreadId.load(std::memory_order_acquire); }
    bool IsCallingThread() const { return IsRunning() && GetThreadId() == Thread::GetCurrentId(); }

protected:
    virtual void DoWork() = 0;

    void Main() override {
        mThreadId.store(Thread::GetCurrentId(), std::memory_order_release);
        while (!mQuit.load(std::memory_order_acquire)) {
            mStart.Wait();
            if (mQuit.load(std::memory_order_acquire)) break;
            DoWork();
            mDone.Signal();
        }
    }

    void OnStart() override {
        mThreadId.store(0, std::memory_order_release);
        mQuit.store(false, std::memory_order_release);
        // A stop that came while a unit of work ran leaves its wake-up behind: drop it.
        while (mStart.WaitFor(0)) {}
    }

    // Wakes a thread that waits for work so that it can leave.
    void OnStop() override {
        mQuit.store(true, std::memory_order_release);
        mStart.Signal();
    }

private:
    OrvuSemaphore mStart;
    OrvuSemaphore mDone;
    std::atomic<bool> mQuit{false};
    std::atomic<uint32_t> mThreadId{0};
};
