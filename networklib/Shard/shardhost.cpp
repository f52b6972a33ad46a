#include "networklib/Shard/shardhost.h"

#include "networklib/Shard/shardlog.h"
#include "networklib/inventory/inventorymanager.h"
#include "systemlib/logtext.h"

void ShardHost::SerializeInventory(const std::string& userId, RakNet::BitStream& out) {
    if (const cInventoryManager* inventory = GetInventoryManager()) inventory->SerializeInventory(userId, out);
}

void ShardHost::ReadArrivingInventory(const std::string& userId, RakNet::BitStream& in) {
    cInventoryManager* inventory = GetInventoryManager();
    // The player is admitted all the same, with the lists the reader left (empty on a refusal).
    if (inventory && !inventory->DeserializeShardInventory(userId, in))
        SHARD_LOG("[Shard] The inventory that (%s) brought could not be read", LogText(userId).c_str());
}
