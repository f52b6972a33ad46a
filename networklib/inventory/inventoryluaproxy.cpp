#include "networklib/inventory/inventoryluaproxy.h"

#include "networklib/inventory/inventorymanager.h"
#include "systemlib/assert.h"

void InventoryLuaProxy::RegisterLuaGlobal(lua_State* L) {
    ORVU_ASSERT_TEXT(GetInventoryManager() != nullptr, "cInventoryManager::Exists()");
    RegisterLuaGlobalObject(L, new InventoryLuaProxy, "TheInventory");
}
