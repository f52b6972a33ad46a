#pragma once
// The player's item inventory: the skin code's item ids (answered as the default inventory
// service does until the item service is connected: every user shares one id per name) and the
// inventory a joining client hands its host. Offline there are no items: the handshake carries
// only the online bit, 0. The game object makes the process's one manager and installs it.
#include <cstdint>
#include <string>

#include "simlib/inventoryservice.h"

namespace RakNet {
class BitStream;
}

class cInventoryManager : public InventoryService {
public:
    // The local user's inventory for ID_GLR_HANDSHAKE_CLIENT_INVENTORY.
    static void SerializeHandshakeInventory(RakNet::BitStream& out);
    // A joining client's inventory; false when it cannot be read.
    static bool DeserializeInventory(const std::string& userId, RakNet::BitStream& in);
    // Whether the user may use the name (a character): true when no inventory item is linked to
    // it, which holds for every name while no item list is loaded.
    static bool CheckOwnershipViaLink(const std::string& userId, uint32_t nameHash);
};

// Null until the game object installs its manager.
cInventoryManager* GetInventoryManager();
// Also installs it as the simulation's inventory service; null takes both away.
void InstallInventoryManager(cInventoryManager* manager);
