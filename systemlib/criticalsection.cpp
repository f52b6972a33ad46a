/*
 * Tries a pthread mutex a bounded number of times before blocking on it; each successful Enter or
 * TryEnter needs its own Leave on the same thread.
 */
#include "systemlib/criticalsection.h"

#include "systemlib/assert.h"
#include "systemlib/mutex.h"

CriticalSection::CriticalSection(uint32_t spinCount) : mSpinCount(spinCount) { InitRecursiveMutex(mMutex); }

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mMutex); }

void CriticalSection::Enter() {
    // A spin count of 0 goes straight to the blocking lock.
    for (uint32_t i = 0; i < mSpinCount; ++i) {
        if (pthread_mutex_trylock(&mMutex) == 0) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    if (pthread_mutex_lock(&mMutex) != 0) ORVU_BREAK_AT();
}

bool CriticalSection::TryEnter() { return pthread_mutex_trylock(&mMutex) == 0; }

void CriticalSection::Leave() {
    if (pthread_mutex_unlock(&mMutex) != 0) ORVU_BREAK_AT();
}
