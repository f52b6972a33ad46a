#pragma once
// The scripts' TheItems: the item service's drops, gifts and purchases. Its methods come with the
// item service.
#include <span>

#include "simlib/luabinder.h"

class ItemServerLuaProxy {
public:
    static constexpr const char* className = "ItemServerProxy";
    static std::span<const LuaBinderMethod<ItemServerLuaProxy>> Methods() { return {}; }

    // Registers the class without a script constructor and stores a new object as the global
    // "TheItems".
    static void RegisterLuaGlobal(lua_State* L) { RegisterLuaGlobalObject(L, new ItemServerLuaProxy, "TheItems"); }
};
