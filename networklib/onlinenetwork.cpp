/*
 * Hands out the platform and the friends manager as function-local statics, built on first use and
 * shared by every OnlineNetwork object, and keeps the global network in its ServiceSlot.
 */
#include "networklib/onlinenetwork.h"

#include "networklib/store/networkplatform.h"
#include "networklib/store/steamfriendsmanager.h"
#include "simlib/serviceslot.h"

const NetworkPlatform& OnlineNetwork::GetPlatform() const {
    static const SteamNetworkPlatform platform;
    return platform;
}

SteamFriendsManager& OnlineNetwork::GetFriendsManager() {
    static SteamFriendsManager friends;
    return friends;
}

OnlineNetwork& GetOnlineNetwork() { return ServiceSlot<OnlineNetwork>::Get(); }
void InstallOnlineNetwork(OnlineNetwork* network) { ServiceSlot<OnlineNetwork>::Install(network); }
