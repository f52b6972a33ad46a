#pragma once
// A recursive mutex: the thread that holds it may lock it again and must unlock it as often.
#include <pthread.h>

#include <cstdint>

// Initialises a recursive pthread mutex (the kind Mutex and CriticalSection hold); a failure is
// reported and the caller goes on.
void InitRecursiveMutex(pthread_mutex_t& mutex);

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits without time limit. A failed wait is reported and the caller goes on.
    void Lock();
    // Waits at most the given milliseconds; true when the lock was taken (release it with Unlock).
    // kWaitForever waits without limit. The owning thread takes it again at once.
    bool TryLock(uint32_t milliseconds);
    void Unlock();

    static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

    // So that std::lock_guard / std::unique_lock work with it.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t mMutex;
};
