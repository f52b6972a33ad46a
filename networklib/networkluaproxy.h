#pragma once
// The scripts' TheNet: hosting, joining and the connected players as the scripts ask for them. Its
// methods come with the network script interface.
#include <span>

#include "simlib/luabinder.h"

class NetworkLuaProxy {
public:
    static constexpr const char* className = "NetworkProxy";
    static std::span<const LuaBinderMethod<NetworkLuaProxy>> Methods() { return {}; }

    // Registers the class without a script constructor and stores a new object as the global
    // "TheNet".
    static void RegisterLuaGlobal(lua_State* L) { RegisterLuaGlobalObject(L, new NetworkLuaProxy, "TheNet"); }
};
