#include "simlib/simulation.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

Simulation::Simulation(cGame* game) : mGame(game), mFocusListener(*this) {
    for (int& ref : mLuaRefs) ref = kNoLuaRef;
}

Simulation::~Simulation() {
    if (mLuaState) {
        lua_close(mLuaState);
        mLuaState = nullptr;
    }
}

int Simulation::GetRunState() const { return 0; }

cNetworkManager* Simulation::GetNetworkManager() const { return nullptr; }

DebugRenderer* Simulation::GetDebugRenderer() const { return nullptr; }

DebugRenderer* Simulation::GetScreenDebugLayer() const { return nullptr; }

bool Simulation::CallLua(int nargs, int nresults) {
    if (lua_pcall(mLuaState, nargs, nresults, 0) != 0) {
        lua_pop(mLuaState, 1);
        return false;
    }
    return true;
}

bool Simulation::PushLuaRef(LuaRef ref) {
    if (!mLuaState) return false;
    lua_rawgeti(mLuaState, LUA_REGISTRYINDEX, mLuaRefs[ref]);
    return true;
}

bool Simulation::PushEntityEvent(const char* eventName, uint32_t guid) {
    if (!PushLuaRef(REF_PUSH_ENTITY_EVENT)) return false;
    lua_pushnumber(mLuaState, guid);
    lua_pushstring(mLuaState, eventName);
    lua_pushnil(mLuaState);
    return CallLua(3, 0);
}

void Simulation::RemoveEntity(uint32_t guid) {
    if (!PushLuaRef(REF_REMOVE_ENTITY)) return;
    lua_pushnumber(mLuaState, guid);
    CallLua(1, 0);
}

void Simulation::OnRemoveEntity(uint32_t guid) {
    if (!mLuaState) return;
    lua_getglobal(mLuaState, "OnRemoveEntity");
    lua_pushnumber(mLuaState, guid);
    CallLua(1, 0);
}

bool Simulation::OnEvent(const cEvent& event) { return false; }

bool Simulation::OnFocusEvent(const cEvent& event) { return true; }
