#include "game/gloamreachinputhandler.h"

#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "util/profiler.h"

void GloamreachInputHandler::SetSimulation(Simulation* sim) {
    ORVU_ASSERT_TEXT(sim != nullptr, "NULL != sim");
    ORVU_ASSERT_TEXT(sim && sim->GetLuaState(), "NULL != sim->GetLuaState()");
    mSim = sim;
    mLua = sim ? sim->GetLuaState() : nullptr;
}

void GloamreachInputHandler::ReleaseLuaRefs() {
    mSim = nullptr;
    mLua = nullptr;
}

void GloamreachInputHandler::Update() { ProfileScope zone("GloamreachInputHandler::Update", __FILE__, __LINE__); }
