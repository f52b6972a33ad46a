// The simulation's side of world generation: it owns the one run, polls it once per frame and
// delivers its result on its own thread.
#include "simlib/simulation.h"
#include "util/profiler.h"

bool Simulation::GenerateNewWorld(const char* parameters, const char* modData, void* completionObject,
                                  WorldSim::ResultFunction completion) {
    if (mWorldSim) return false;
    mWorldSim = std::make_unique<WorldSim>(parameters, modData, this, completionObject, completion);
    mWorldSim->Start();
    return true;
}

void Simulation::DeliverGeneratedWorld() {
    if (!mWorldSim || !mWorldSim->IsFinished()) return;
    ProfileScope zone("Execcallback", __FILE__, __LINE__);
    // The run leaves the simulation before its completion runs, so that a completion asking for
    // the next world starts a run of its own rather than losing it to this one's end.
    std::unique_ptr<WorldSim> finished = std::move(mWorldSim);
    finished->TakeResult();
}

// Nothing cancels a script: destroying the run waits for its end.
void Simulation::EndWorldGeneration() { mWorldSim.reset(); }
