#include "networklib/inventorymanager.h"

#include "util/hashedstring.h"

uint32_t cInventoryManager::HashItemForLocalUser(const char* itemName) {
    return HashStringNoCase(itemName) & 0x7FFFFFFFu;
}
