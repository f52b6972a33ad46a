/*
 * Pairs a mutex-guarded count that waiters block on with an atomic one that GetCount reads without
 * locking.
 */
#include "systemlib/orvusemaphore.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "systemlib/assert.h"
#include "systemlib/logger.h"

void OrvuSemaphore::Signal() {
    // Raised before the signal can be taken, so a fast waiter's fetch_sub cannot push mCount below
    // zero; a refused signal is subtracted again below.
    mCount.fetch_add(1, std::memory_order_acq_rel);
    bool released = false;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mAvailable < kMaxCount) {
            ++mAvailable;
            released = true;
        }
    }
    if (released) {
        mAvailableChanged.notify_one();
        return;
    }
    mCount.fetch_sub(1, std::memory_order_acq_rel);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "::ReleaseSemaphore GetLastError [%s]", std::strerror(EOVERFLOW));
    ORVU_BREAK_AT();
}

void OrvuSemaphore::Wait() {
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate covers signals given before the wait began and wake-ups without one.
        mAvailableChanged.wait(lock, [this] { return mAvailable > 0; });
        --mAvailable;
    }
    mCount.fetch_sub(1, std::memory_order_acq_rel);
}

bool OrvuSemaphore::WaitFor(uint32_t milliseconds) {
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate has the last word at the timeout, so 0 milliseconds simply polls.
        if (!mAvailableChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                        [this] { return mAvailable > 0; }))
            return false;
        --mAvailable;
    }
    mCount.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}
