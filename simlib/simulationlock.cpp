/*
 * Both objects are function-local statics: the first caller constructs each, even when threads
 * race.
 */
#include "simlib/simulationlock.h"

#include "systemlib/mutex.h"
#include "systemlib/orvusemaphore.h"

Mutex& GetSimulationLock() {
    static Mutex lock;
    return lock;
}

OrvuSemaphore& GetFrameSemaphore() {
    static OrvuSemaphore semaphore;
    return semaphore;
}
