#pragma once
// What the headless programs of tools/ share: the simulation they run (the game's components
// and script classes, print into the game's log, RurIze:Quit when the scripts have no RurIze of
// their own) and the mounting of a data folder.
#include <string>

#include "simlib/simulation.h"

class cGame;

class HeadlessSimulation : public Simulation {
public:
    explicit HeadlessSimulation(cGame* game);

protected:
    void RegisterScriptBindings() override;
};

// The folder of the running program.
std::string ProgramFolder(const char* argv0);
// The working folder as "DEV", searched last like the application's data folder.
bool MountDataFolder();
// The scripts' RequestShutdown, when they define one.
void CallRequestShutdown(Simulation& sim);
