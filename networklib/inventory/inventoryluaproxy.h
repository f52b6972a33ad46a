#pragma once
// The scripts' TheInventory: the player's items, skins and currencies as the item service knows
// them. It holds no state: every method asks the installed inventory manager. Its methods come
// with the inventory.
#include <span>

#include "simlib/luabinder.h"

class InventoryLuaProxy {
public:
    static constexpr const char* className = "InventoryProxy";
    static std::span<const LuaBinderMethod<InventoryLuaProxy>> Methods() { return {}; }

    // Registers the class without a script constructor and stores a new object as the global
    // "TheInventory"; a missing inventory manager is reported first.
    static void RegisterLuaGlobal(lua_State* L);
};
