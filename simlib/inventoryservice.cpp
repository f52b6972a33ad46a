#include "simlib/inventoryservice.h"

#include "simlib/serviceslot.h"
#include "util/hashedstring.h"

uint32_t InventoryService::HashItemForLocalUser(const char* itemName) {
    return HashStringNoCase(itemName) & 0x7FFFFFFFu;
}

InventoryService& GetInventoryService() { return ServiceSlot<InventoryService>::Get(); }
void InstallInventoryService(InventoryService* inventory) { ServiceSlot<InventoryService>::Install(inventory); }
