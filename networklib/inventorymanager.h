#pragma once
// The player's item inventory as the scripts' skin code sees it.
#include <cstdint>

class cInventoryManager {
public:
    // The 31-bit id of a named item for the local user. Until the item service is connected
    // every user shares one id per name: the name's case-insensitive hash without its top bit.
    static uint32_t HashItemForLocalUser(const char* itemName);
};
