/*
 * Gives the default skin ids, made from a name's hash alone, and reaches the one installed
 * service.
 */
#include "simlib/inventoryservice.h"

#include "simlib/serviceslot.h"

uint32_t InventoryService::HashItemForLocalUser(const char* itemName) {
    return HashStringNoCase(itemName) & 0x7FFFFFFFu;
}

bool InventoryService::IsSkinHashValid(int64_t skinId, const char* name, const std::string& userId) {
    // The hash is widened to 64 bits, so -1 never matches.
    return !userId.empty() && skinId == static_cast<int64_t>(HashItemForLocalUser(name));
}

InventoryService& GetInventoryService() { return ServiceSlot<InventoryService>::Get(); }
void InstallInventoryService(InventoryService* inventory) { ServiceSlot<InventoryService>::Install(inventory); }
