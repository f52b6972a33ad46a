#pragma once
// A counting semaphore: Signal adds one (up to kMaxCount), Wait takes one, blocking while none is there.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class OrvuSemaphore {
public:
    static constexpr int32_t kMaxCount = 0x8000;

    OrvuSemaphore() = default;
    OrvuSemaphore(const OrvuSemaphore&) = delete;
    OrvuSemaphore& operator=(const OrvuSemaphore&) = delete;

    // A signal beyond kMaxCount pending is refused and reported; the count stays as it was.
    void Signal();
    // Waits without time limit.
    void Wait();
    // Waits at most the given time; true when a signal was taken.
    bool WaitFor(uint32_t milliseconds);

    // Signals given and not yet taken by a finished wait.
    int32_t GetCount() const { return mCount.load(std::memory_order_acquire); }

private:
    std::mutex mMutex;
    std::condition_variable mAvailableChanged;
    int32_t mAvailable = 0;  // guarded by mMutex
    std::atomic<int32_t> mCount{0};
};
