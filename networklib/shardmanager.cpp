/*
 * Ends a world's shard role and passes admitted clients straight on to the network manager.
 */
#include "networklib/shardmanager.h"

#include "networklib/networklog.h"
#include "networklib/networkmanager.h"

void cShardManager::StopShardMode(bool notify) {
    // A world already without a role returns here, so repeated stops log once.
    if (mRole == kDisabled) return;
    NET_LOG("[Shard] Stopping shard mode");
    mRole = kDisabled;
}

void cShardManager::OnClientConnected(cNetworkClientObject2& client, const RakNet::SystemAddress& hostAddress) {
    mNetwork.ClientAuthenticationComplete(client.GetUserId(), client.IsServerAdmin());
}
