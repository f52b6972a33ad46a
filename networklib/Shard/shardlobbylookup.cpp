#include "networklib/Shard/shardlobbylookup.h"

#include "networklib/Shard/shardmanager.h"
#include "systemlib/logger.h"

void cShardLobbyLookup::RequestOwnAddress(const std::string& region) {
    if (mManager.GetRole() != cShardManager::kSecondary) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Obtaining secondary shard IP from %s lobby", region.c_str());
    mPending = true;
}

void cShardLobbyLookup::Update() {
    if (!mPending) return;
    mPending = false;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to send shard getIP request.");
    mManager.OnExternalAddressFailed();
}
