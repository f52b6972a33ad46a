#include "networklib/networkluaproxy.h"

#include "simlib/simulation.h"

void NetworkLuaProxy::Install(Simulation* sim) {
    RegisterLuaGlobalObject(sim->GetLuaState(), new NetworkLuaProxy(sim), "TheNet");
}
