#pragma once
// The scripts' TheLeaderboards: the game events' leaderboards. Its methods come with the online
// events.
#include <span>

#include "simlib/luabinder.h"

class cEventLeaderboardProxy {
public:
    static constexpr const char* className = "EventLeaderboardProxy";
    static std::span<const LuaBinderMethod<cEventLeaderboardProxy>> Methods() { return {}; }

    // Registers the class without a script constructor and stores a new object as the global
    // "TheLeaderboards".
    static void RegisterLuaGlobal(lua_State* L) {
        RegisterLuaGlobalObject(L, new cEventLeaderboardProxy, "TheLeaderboards");
    }
};
