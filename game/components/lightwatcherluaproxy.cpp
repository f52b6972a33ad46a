/*
 * Adapts the light watcher to Lua: each method finds its component through Watcher, then reads a
 * value or sets a threshold. Most answers come from the component's last update; the light angle
 * asks the simulation for a direction at the moment of the call.
 */
#include "game/components/lightwatcherluaproxy.h"

#include <cmath>

#include "simlib/luaargs.h"

namespace {

using Method = LuaBinderMethod<LightWatcherLuaProxy>;

// The pointer is not tested, so the proxy's component must exist during the call.
cLightWatcherComponent& Watcher(LightWatcherLuaProxy& self) { return *ComponentOf(self); }

int PushNumber(lua_State* L, float value) {
    lua_pushnumber(L, value);
    return 1;
}

// LightWatcher:IsInLight() -> boolean
int IsInLight(LightWatcherLuaProxy& self, lua_State* L) {
    // This is the state after the last update, so a threshold set just before does not show yet.
    lua_pushboolean(L, Watcher(self).IsInLight());
    return 1;
}

// LightWatcher:GetTimeInLight() -> seconds, 0 in the dark
int GetTimeInLight(LightWatcherLuaProxy& self, lua_State* L) { return PushNumber(L, Watcher(self).GetTimeInLight()); }

// LightWatcher:GetTimeInDark() -> seconds, 0 in light
int GetTimeInDark(LightWatcherLuaProxy& self, lua_State* L) { return PushNumber(L, Watcher(self).GetTimeInDark()); }

// LightWatcher:SetLightThresh(light)
int SetLightThresh(LightWatcherLuaProxy& self, lua_State* L) {
    Watcher(self).SetLightThresh(CheckFloat(L, 1));
    return 0;
}

// LightWatcher:SetDarkThresh(light)
int SetDarkThresh(LightWatcherLuaProxy& self, lua_State* L) {
    Watcher(self).SetDarkThresh(CheckFloat(L, 1));
    return 0;
}

// LightWatcher:GetLightAngle() -> degrees towards the light (atan2 of z and x), nothing in the dark
int GetLightAngle(LightWatcherLuaProxy& self, lua_State* L) {
    cLightWatcherComponent& watcher = Watcher(self);
    Entity* entity = watcher.GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    // Returning 0 pushes no result, which a script sees as nil when it assigns the call to a
    // variable.
    if (!watcher.IsInLight() || !sim) return 0;
    Vector3 direction;
    sim->GetLightDirection(entity->GetWorldPosition(), direction);
    // Dividing by pi / 180 turns radians into degrees. A direction of x 0, z 1 gives 90, and x 1,
    // z 0 gives 0; the results lie between -180 and 180.
    return PushNumber(L, std::atan2(direction.z, direction.x) / 0.0174533f);
}

// LightWatcher:GetLightValue() -> the last sample
int GetLightValue(LightWatcherLuaProxy& self, lua_State* L) { return PushNumber(L, Watcher(self).GetLightValue()); }

// LightWatcher:SetMinLightThresh(light): the bound only rises
int SetMinLightThresh(LightWatcherLuaProxy& self, lua_State* L) {
    // A value not above the present minimum is ignored without an error.
    Watcher(self).SetMinLightThresh(CheckFloat(L, 1));
    return 0;
}

const Method kMethods[] = {
    {"IsInLight", &IsInLight},           {"GetTimeInLight", &GetTimeInLight},       {"GetTimeInDark", &GetTimeInDark},
    {"SetLightThresh", &SetLightThresh}, {"SetDarkThresh", &SetDarkThresh},         {"GetLightAngle", &GetLightAngle},
    {"GetLightValue", &GetLightValue},   {"SetMinLightThresh", &SetMinLightThresh},
};

}  // namespace

// The table has static lifetime, so the returned span stays valid.
std::span<const LuaBinderMethod<LightWatcherLuaProxy>> LightWatcherLuaProxy::Methods() { return kMethods; }
