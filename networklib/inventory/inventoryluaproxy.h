#pragma once
// The scripts' TheInventory: the player's items, skins and currencies as the item service knows
// them. It holds no state: every method asks the installed inventory manager (and one the
// item-drop manager), which outlives every script state.
#include <span>
#include <vector>

#include "networklib/inventory/inventoryitem.h"
#include "simlib/luabinder.h"

class InventoryLuaProxy {
public:
    static constexpr const char* className = "InventoryProxy";
    static std::span<const LuaBinderMethod<InventoryLuaProxy>> Methods();

    InventoryLuaProxy() = default;
    // Gives the item drops back when no network game holds them.
    ~InventoryLuaProxy();

    // Registers the class without a script constructor and stores a new object as the global
    // "TheInventory"; a missing inventory manager is reported first.
    static void RegisterLuaGlobal(lua_State* L);

    // Item tables as the scripts read them: {item_type, modified_time, item_id (decimal text)}.
    // A list is an array with a hole, and the line "WriteItemListing skipping unknown item", for
    // each item whose type has no registered name.
    static void WriteItemList(lua_State* L, const std::vector<InventoryItem>& items);
    // One item's table; false (nothing pushed, the line logged) for an unknown type. withBox adds
    // "box_message" and "box_build_override" when they are not empty.
    static bool WriteItemListing(lua_State* L, const InventoryItem& item, bool withBox = false);
    // Whether the type has a registered name (hash 0 has none).
    static bool IsKnownType(HashedString type);
};
