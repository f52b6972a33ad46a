/*
 * Publishes the process's inventory manager through an atomic pointer and gives the offline
 * answers for handshake and ownership.
 */
#include "networklib/inventorymanager.h"

#include <atomic>

#include "transport/bitstream.h"

namespace {
std::atomic<cInventoryManager*> gInstalled{nullptr};
}  // namespace

cInventoryManager* GetInventoryManager() { return gInstalled.load(std::memory_order_acquire); }

void InstallInventoryManager(cInventoryManager* manager) {
    // Release pairs with the acquire in GetInventoryManager: a thread that sees the pointer also
    // sees the manager's construction.
    gInstalled.store(manager, std::memory_order_release);
    InstallInventoryService(manager);
}

void cInventoryManager::SerializeHandshakeInventory(RakNet::BitStream& out) { out.Write(false); }

bool cInventoryManager::DeserializeInventory(const std::string& userId, RakNet::BitStream& in) {
    bool online = false;
    // A failed read and an online bit of 1 are both refused.
    return in.Read(online) && !online;
}

bool cInventoryManager::CheckOwnershipViaLink(const std::string& userId, uint32_t nameHash) { return true; }
