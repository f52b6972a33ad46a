#include "gloamreach/gloamreachgame.h"

#include "game/gloamreachsim.h"
#include "gloamreach/programvariants.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"

cGloamreachGame::cGloamreachGame() : mOwnedWindow(CreateWindowManager()), mOwnedRenderer(CreateRenderer()) {
    SetWindowManager(mOwnedWindow.get());
    SetRenderer(mOwnedRenderer.get());
}

// The simulation still reads the renderer and the window while it goes.
cGloamreachGame::~cGloamreachGame() { ShutdownRenderer(); }

Simulation* cGloamreachGame::CreateSimulation() { return new GloamreachSim(this); }
