#pragma once
// Base of every engine thread. A derived class supplies Main and ends it when IsRunning turns
// false (or when its OnStop wakes it). Owners stop and join a thread before destroying it;
// a joined thread may be started again.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class Thread {
public:
    // The priority level (0-3) is recorded only: every engine thread runs at normal priority.
    Thread(const char* name, int priorityLevel);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Calls OnStart on the calling thread, then runs Main on a new thread. Does nothing while running.
    void Start();
    // Asks the thread to stop (clears the running flag, calls OnStop) without waiting.
    void Stop();
    // Stop, wait for the thread to end, then OnJoined.
    void Join();
    // Join, only while the running flag is set.
    void JoinIfRunning();

    bool IsRunning() const { return mRunning.load(std::memory_order_acquire); }
    // True from Start until Join has waited for the thread.
    bool HasHandle() const { return mThread.joinable(); }
    const std::string& GetName() const { return mName; }
    int GetPriorityLevel() const { return mPriorityLevel; }

    // The kernel's id of the calling thread.
    static uint32_t GetCurrentId();
    static void Sleep(uint32_t milliseconds);

protected:
    virtual void Main() = 0;
    virtual void OnStart() {}
    virtual void OnStop() {}
    virtual void OnJoined() {}

private:
    static void Entry(Thread* thread);
    void WaitForEnd();

    std::atomic<bool> mRunning{false};
    int mPriorityLevel;
    std::thread mThread;
    std::string mName;
};
