#pragma once
// The global simulation lock: the render thread signals it once it has copied the render state,
// and the simulation waits on it before the first tick of a frame finishes.
class OrvuSemaphore;

OrvuSemaphore& GetSimulationLock();
