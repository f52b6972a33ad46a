#include "networklib/inventorymanager.h"

#include "transport/bitstream.h"

void cInventoryManager::SerializeHandshakeInventory(RakNet::BitStream& out) { out.Write(false); }

bool cInventoryManager::DeserializeInventory(const std::string& userId, RakNet::BitStream& in) {
    bool online = false;
    return in.Read(online) && !online;
}
