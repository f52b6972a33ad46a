#pragma once
// What the headless programs of tools/ share besides the game's simulation: finding their own
// folder and ending the scripts' run (the data folder mounts as the application's does).
#include <string>

#include "simlib/simulation.h"

// The folder of the running program.
std::string ProgramFolder(const char* argv0);
// The scripts' RequestShutdown, when they define one.
void CallRequestShutdown(Simulation& sim);
