/*
 * Gives scripts a new inventory proxy as the global TheInventory, asserting that an inventory
 * manager is installed first.
 */
#include "networklib/inventoryluaproxy.h"

#include "networklib/inventorymanager.h"
#include "systemlib/assert.h"

void InventoryLuaProxy::RegisterLuaGlobal(lua_State* L) {
    ORVU_ASSERT_TEXT(GetInventoryManager() != nullptr, "cInventoryManager::Exists()");
    RegisterLuaGlobalObject(L, new InventoryLuaProxy, "TheInventory");
}
