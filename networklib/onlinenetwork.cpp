#include "networklib/onlinenetwork.h"

#include <atomic>

#include "networklib/store/networkplatform.h"
#include "networklib/store/steamfriendsmanager.h"

namespace {
OnlineNetwork gDefault;
std::atomic<OnlineNetwork*> gInstalled{nullptr};
}  // namespace

const NetworkPlatform& OnlineNetwork::GetPlatform() const {
    static const NetworkPlatform platform;
    return platform;
}

SteamFriendsManager& OnlineNetwork::GetFriendsManager() {
    static SteamFriendsManager friends;
    return friends;
}

OnlineNetwork& GetOnlineNetwork() {
    OnlineNetwork* network = gInstalled.load(std::memory_order_acquire);
    return network ? *network : gDefault;
}

void InstallOnlineNetwork(OnlineNetwork* network) { gInstalled.store(network, std::memory_order_release); }
