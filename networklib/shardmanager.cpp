#include "networklib/shardmanager.h"

#include <atomic>

namespace {
std::atomic<cShardManager*> gInstalled{nullptr};
}  // namespace

cShardManager* GetShardManager() { return gInstalled.load(std::memory_order_acquire); }

void InstallShardManager(cShardManager* manager) { gInstalled.store(manager, std::memory_order_release); }
