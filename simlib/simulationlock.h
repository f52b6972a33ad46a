#pragma once
// The two process-wide objects that order the simulation against the render thread.
//
// The simulation lock is held around the copy of the render state out of the simulation and the
// drawing from it, by the scripts' shutdown request, and by whatever releases resources that
// state may still name (prefab unloads).
//
// The frame semaphore hands each drawn frame to the next update: the render thread signals it
// once a frame is drawn and the lock released, and with the threaded renderer the simulation's
// first post-update of a frame waits on it.
class Mutex;
class OrvuSemaphore;

Mutex& GetSimulationLock();
OrvuSemaphore& GetFrameSemaphore();
