#include "simlib/simulationlock.h"

#include "systemlib/orvusemaphore.h"

OrvuSemaphore& GetSimulationLock() {
    static OrvuSemaphore lock;
    return lock;
}
