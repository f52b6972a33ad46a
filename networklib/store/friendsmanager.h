#pragma once
// The friends service of the store platform as the network manager, the server browser and TheNet
// ask it: may a friends-only game be hosted, is someone a friend, is a friend playing on a listed
// server, is the user in a store group, and which friends play this product. This base answers no
// to every friend question (a build without store friends); SteamFriendsManager answers from the
// store and the dedicated server's stub answers as a server without a store user.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "networklib/store/friendentry.h"
#include "transport/netid.h"

class FriendsManager {
public:
    virtual ~FriendsManager() = default;
    // Whether the "friends_only" hosting setting is honoured.
    virtual bool AllowsFriendsOnlyGames() const { return true; }
    virtual bool IsFriend(const NetID& id) { return false; }
    // The friend checks of the server browser: a friend plays on the dedicated server at the
    // address, or on the server of that store identity.
    virtual bool IsFriendPlayingOnServer(const std::string& address, uint16_t port) { return false; }
    virtual bool IsFriendPlayingHosted(const NetID& host) { return false; }
    virtual bool IsInClan(const NetID& clan) { return false; }
    // Appends a row for every friend who plays this product.
    virtual void ListFriends(std::vector<cFriendEntry>& entries) const {}
    // The friends' games are read again before the next check that needs them (a search starts).
    virtual void RefreshFriends() {}
    // The scripts' record of who the user played with; the store keeps its own.
    virtual void OnPlayerHistoryUpdated(const std::vector<NetID>& players) {}
    virtual void Update() {}

    // Records a store user of the hosted game as played with; nothing without a signed-in user.
    virtual void SetPlayedWith(uint64_t storeUserId);
    // Asks the store for the name of a user known by store id, for the lists that show it later;
    // this store answers names when they are read, so nothing is fetched ahead.
    virtual void RequestUserName(uint64_t storeUserId) {}
    // The store's name of a user known by store id; empty when the store names nobody by it.
    virtual std::string GetPersonaName(uint64_t storeUserId) const;
};

// The dedicated server's: friends-only games only for a server a client started for its own
// cluster (signalPrefix given); every friend question answered no.
class DedicatedFriendsManager : public FriendsManager {
public:
    explicit DedicatedFriendsManager(bool startedByClient) : mStartedByClient(startedByClient) {}
    bool AllowsFriendsOnlyGames() const override { return mStartedByClient; }

private:
    bool mStartedByClient;
};
