#pragma once
// The game's simulation: the simulation core with the game's component pools, update passes and
// script classes. The scripts' print goes to the game's print, and scripts without a RurIze
// object may still quit through RurIze:Quit().
#include "simlib/simulation.h"

class GloamreachSim : public Simulation {
public:
    // Null: the headless shell.
    explicit GloamreachSim(GameShell* game);

protected:
    void RegisterScriptBindings() override;
};
