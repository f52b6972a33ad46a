/*
 * Publishes the most recently constructed purchase manager through an atomic pointer.
 */
#include "networklib/itempurchasemanager.h"

#include <atomic>

namespace {
std::atomic<ItemPurchaseManager*> gInstance{nullptr};
}  // namespace

ItemPurchaseManager::ItemPurchaseManager() { gInstance.store(this); }

ItemPurchaseManager::~ItemPurchaseManager() {
    ItemPurchaseManager* self = this;
    // Clears the pointer only while it still names this object, so a newer instance stays
    // published.
    gInstance.compare_exchange_strong(self, nullptr);
}

ItemPurchaseManager* ItemPurchaseManager::Get() { return gInstance.load(); }
