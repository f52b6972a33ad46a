#pragma once
// The client's friends service, on the store's friends interface. Friends are the store friends
// and ignored friends (flags 0x404); a friend counts as playing when the store names this product
// as the friend's game. The browser's friend checks run once per listed server, so the store is
// asked only when the lists are rebuilt: the servers friends play on (by store identity, as their
// rich presence announces, and by address and port, as the store reports) and the user's groups,
// each kept sorted without repeats. A search marks them stale (RefreshFriends); the next check
// that reads them rebuilds them once.
#include <cstdint>
#include <utility>
#include <vector>

#include "networklib/store/friendsmanager.h"

class Party;
class cNetworkManager;
class StoreUserSession;

class SteamFriendsManager : public FriendsManager {
public:
    // The party answers who is in a party; the network manager who is in the user's session.
    // Either may be null (no party, no session).
    explicit SteamFriendsManager(const Party* party = nullptr, const cNetworkManager* network = nullptr)
        : mParty(party), mNetwork(network) {}

    // The store user; the process's (GetStoreUser) unless set.
    void SetStoreUser(StoreUserSession* user) { mUser = user; }

    bool IsFriend(const NetID& id) override;
    bool IsFriendPlayingOnServer(const std::string& address, uint16_t port) override;
    bool IsFriendPlayingHosted(const NetID& host) override;
    bool IsInClan(const NetID& clan) override;
    void ListFriends(std::vector<cFriendEntry>& entries) const override;
    void RefreshFriends() override { mDirty = true; }
    void SetPlayedWith(uint64_t storeUserId) override;

    bool IsDirty() const { return mDirty; }
    // How many times the lists were rebuilt (test support).
    int GetRefreshCount() const { return mRefreshes; }

private:
    StoreUserSession* User() const;
    // Rebuilds the lists when they are stale.
    void Refresh();

    const Party* mParty;
    const cNetworkManager* mNetwork;
    StoreUserSession* mUser = nullptr;
    bool mDirty = true;
    int mRefreshes = 0;
    std::vector<uint64_t> mHostedServers;
    std::vector<std::pair<uint32_t, uint16_t>> mDedicatedServers;
    std::vector<uint64_t> mClans;
};

// The network manager's friends service: the dedicated server's stub or the store's.
std::unique_ptr<FriendsManager> CreateFriendsManager(bool dedicated, bool startedByClient, const Party* party,
                                                     const cNetworkManager* network);
