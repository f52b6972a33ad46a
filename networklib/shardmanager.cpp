#include "networklib/shardmanager.h"

#include <atomic>

#include "networklib/networklog.h"
#include "networklib/networkmanager.h"

namespace {
std::atomic<cShardManager*> gInstalled{nullptr};
}  // namespace

cShardManager* GetShardManager() { return gInstalled.load(std::memory_order_acquire); }

void InstallShardManager(cShardManager* manager) { gInstalled.store(manager, std::memory_order_release); }

void cShardManager::StopShardMode(bool notify) {
    if (mRole == kDisabled) return;
    NET_LOG("[Shard] Stopping shard mode");
    mRole = kDisabled;
}

void cShardManager::OnClientConnected(cNetworkClientObject2& client, const RakNet::SystemAddress& hostAddress) {
    mNetwork.ClientAuthenticationComplete(client.GetUserId(), client.IsServerAdmin());
}
