/*
 * Wraps a pthread mutex so that its owner can lock it repeatedly, with blocking, polling and timed
 * acquisition, and reports unexpected pthread errors through ORVU_BREAK_AT.
 */
#include "systemlib/mutex.h"

#include <errno.h>
#include <time.h>

#include "systemlib/assert.h"

void InitRecursiveMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&mutex, &attributes) != 0) ORVU_BREAK_AT();
    pthread_mutexattr_destroy(&attributes);
}

Mutex::Mutex() { InitRecursiveMutex(mMutex); }

Mutex::~Mutex() { pthread_mutex_destroy(&mMutex); }

void Mutex::Lock() {
    if (pthread_mutex_lock(&mMutex) != 0) ORVU_BREAK_AT();
}

bool Mutex::TryLock(uint32_t milliseconds) {
    if (milliseconds == kWaitForever) {
        Lock();
        return true;
    }
    if (milliseconds == 0) return pthread_mutex_trylock(&mMutex) == 0;
    timespec deadline;
    // pthread_mutex_timedlock takes an absolute CLOCK_REALTIME time, not a duration, so the
    // deadline is built from now.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // A tv_nsec of a full second or more is invalid. From 700000000 ns, 1500 ms gives 1200000000,
    // carried to 200000000 and one more second; one carry is enough.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    const int result = pthread_mutex_timedlock(&mMutex, &deadline);
    if (result != 0 && result != ETIMEDOUT) ORVU_BREAK_AT();
    return result == 0;
}

void Mutex::Unlock() {
    if (pthread_mutex_unlock(&mMutex) != 0) ORVU_BREAK_AT();
}
