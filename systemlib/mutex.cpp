#include "systemlib/mutex.h"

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

void Mutex::Unlock() {
    if (pthread_mutex_unlock(&mMutex) != 0) ORVU_BREAK_AT();
}
