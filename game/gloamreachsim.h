#pragma once
// The game's simulation: the simulation core with the game's component pools, update passes and
// script classes. The scripts' print goes to the game object's log, and scripts without a RurIze
// object may still quit through RurIze:Quit().
#include "simlib/simulation.h"

class GloamreachSim : public Simulation {
public:
    explicit GloamreachSim(cGame* game);

protected:
    void RegisterScriptBindings() override;
};
