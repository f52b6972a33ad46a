#include "networklib/inventorymanager.h"

#include <atomic>

namespace {
std::atomic<cInventoryManager*> gInstalled{nullptr};
}  // namespace

cInventoryManager* GetInventoryManager() { return gInstalled.load(std::memory_order_acquire); }

void InstallInventoryManager(cInventoryManager* manager) {
    gInstalled.store(manager, std::memory_order_release);
    InstallInventoryService(manager);
}
