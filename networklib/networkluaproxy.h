#pragma once
// TheNet: the script object through which the game scripts reach the network manager. Its class
// "NetworkProxy" has no constructor; the one object is made with the simulation's script classes
// (Install) and lives as long as the script state holds it. Its methods come with the network
// script interface.
#include <span>

#include "simlib/luabinder.h"

class Simulation;

class NetworkLuaProxy {
public:
    static constexpr const char* className = "NetworkProxy";
    static std::span<const LuaBinderMethod<NetworkLuaProxy>> Methods() { return {}; }

    // Registers "NetworkProxy" and makes the global TheNet for the simulation's state.
    static void Install(Simulation* sim);

    explicit NetworkLuaProxy(Simulation* sim) : mSimulation(sim) {}
    Simulation* GetSimulation() const { return mSimulation; }

private:
    Simulation* mSimulation;
};
