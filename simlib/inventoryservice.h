#pragma once
// What the scripts' skin code asks of the player's item inventory: the id of a named item for the
// local user. Until the item service is connected every user shares one id per name, the name's
// case-insensitive hash without its top bit: the default answers that way.
#include <cstdint>

class InventoryService {
public:
    virtual ~InventoryService() = default;
    // A 31-bit id.
    virtual uint32_t HashItemForLocalUser(const char* itemName);
};

// Never null: the default until the program installs its inventory manager.
InventoryService& GetInventoryService();
// Installed by the game object (or the program) at start-up; null brings the default back.
void InstallInventoryService(InventoryService* inventory);
