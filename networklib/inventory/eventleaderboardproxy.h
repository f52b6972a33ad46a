#pragma once
// The scripts' TheLeaderboards: an object without methods that the scripts can hold and print.
// One lives per script state.
#include <span>

#include "simlib/luabinder.h"

class cEventLeaderboardProxy {
public:
    static constexpr const char* className = "EventLeaderboardProxy";
    static std::span<const LuaBinderMethod<cEventLeaderboardProxy>> Methods() { return {}; }

    cEventLeaderboardProxy();
    ~cEventLeaderboardProxy();
    cEventLeaderboardProxy(const cEventLeaderboardProxy&) = delete;
    cEventLeaderboardProxy& operator=(const cEventLeaderboardProxy&) = delete;

    // The object of the current script state; null while none lives.
    static cEventLeaderboardProxy* Instance();
    // Registers the class without a script constructor and stores a new object as the global
    // "TheLeaderboards".
    static void RegisterLuaGlobal(lua_State* L);
};
