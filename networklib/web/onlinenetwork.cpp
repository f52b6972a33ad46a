/*
 * Holds the default platform and friends manager as function-local statics, built on first use and
 * shared by every OnlineNetwork that does not override the getters, and reaches the installed
 * network through one service slot.
 */
#include "networklib/web/onlinenetwork.h"

#include "networklib/store/networkplatform.h"
#include "networklib/store/friendsmanager.h"
#include "simlib/serviceslot.h"

const NetworkPlatform& OnlineNetwork::GetPlatform() const {
    static const SteamNetworkPlatform platform;
    return platform;
}

FriendsManager& OnlineNetwork::GetFriendsManager() {
    static FriendsManager friends;
    return friends;
}

OnlineNetwork& GetOnlineNetwork() { return ServiceSlot<OnlineNetwork>::Get(); }
void InstallOnlineNetwork(OnlineNetwork* network) { ServiceSlot<OnlineNetwork>::Install(network); }
