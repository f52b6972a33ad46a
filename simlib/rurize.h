#pragma once
// RurIze: the one global script object through which the game scripts reach most engine
// services. It is a userdata of the Lua class "Sim" over a SimLuaProxy, bound with LuaBinder.
//
// The methods come in families, one file each (simlib/rurize.cpp for simulation control,
// simlib/rurize_entities.cpp for entities and prefabs, simlib/rurize_*.cpp for the others).
// A family is a function returning its table of {name, member}; to add one, declare it in
// simlib/rurize_methods.h and list it in kFamilies in simlib/rurize.cpp. Member functions take
// the proxy and the state with Lua argument 1 being the first argument after self.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "simlib/luabinder.h"
#include "simlib/luahost.h"
#include "util/savedatabuffer.h"

class Simulation;

class SimLuaProxy {
public:
    static constexpr const char* className = "Sim";
    using Method = LuaBinderMethod<SimLuaProxy>;

    // Every family's methods, in family order.
    static std::span<const Method> Methods();

    // Registers "Sim", creates the proxy of the simulation as the global RurIze, then
    // registers the Entity class. Run by the simulation's Lua set-up.
    static void Install(Simulation* sim);

    explicit SimLuaProxy(Simulation* sim);
    ~SimLuaProxy();
    SimLuaProxy(const SimLuaProxy&) = delete;
    SimLuaProxy& operator=(const SimLuaProxy&) = delete;

    Simulation* GetSimulation() const { return mSimulation; }

    // --- Callbacks: kept as registry references; -1 and -2 mean none ---
    // A reference to the function at the index (asserting that it is one under the given text).
    static int RefCallback(lua_State* L, int index, const char* assertText);
    // Delivers a stored callback on the simulation's state: fetches the function, lets pushArgs
    // push the arguments (returning their count), releases the reference and calls it guarded;
    // the reference becomes kNoLuaRef. Nothing happens for a reference that holds none.
    template <class PushArgs>
    void DeliverCallback(int& ref, PushArgs pushArgs);

    // The pending callbacks of the families that use them.
    int mGenWorldCallbackIDX = kNoLuaRef;
    int mDownloadTempModsCompleteIdx = kNoLuaRef;
    int mQueryTopModsCompleteIdx = kNoLuaRef;
    // Workshop item id -> the references of every name query still waiting for it, in order.
    std::map<uint64_t, std::vector<int>> mModNameCallbacks;
    // The save text the scripts build piece by piece.
    SaveDataBuffer mSaveData;

private:
    lua_State* GetLuaState() const;
    bool CallGuarded(int nargs);

    Simulation* mSimulation;
};

template <class PushArgs>
void SimLuaProxy::DeliverCallback(int& ref, PushArgs pushArgs) {
    const int held = ref;
    ref = kNoLuaRef;
    lua_State* L = GetLuaState();
    if (held == LUA_REFNIL || held == LUA_NOREF || !L) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, held);
    const int nargs = pushArgs(L);
    luaL_unref(L, LUA_REGISTRYINDEX, held);
    CallGuarded(nargs);
}
