#pragma once
// A recursive lock for short sections: an entering thread first spins on the lock a few times
// before it blocks, which pays off when the holder leaves within microseconds.
#include <pthread.h>

#include <cstdint>

class CriticalSection {
public:
    static constexpr uint32_t kDefaultSpinCount = 100;

    explicit CriticalSection(uint32_t spinCount = kDefaultSpinCount);
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();
    uint32_t GetSpinCount() const { return mSpinCount; }

    // So that std::lock_guard / std::unique_lock / std::scoped_lock work with it.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    pthread_mutex_t mMutex;
    uint32_t mSpinCount;
};

// Enters the critical section for the lifetime of the object.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : mSection(section) { mSection.Enter(); }
    ~CriticalSectionLock() { mSection.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& mSection;
};
