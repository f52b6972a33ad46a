#pragma once
// The friends service of the store platform as the server browser asks it. It knows only the
// player's own store identity so far: nobody else counts as a friend, plays anywhere or shares
// a clan.
#include <cstdint>
#include <string>
#include <vector>

#include "networklib/store/friendentry.h"
#include "transport/netid.h"

class SteamFriendsManager {
public:
    virtual ~SteamFriendsManager() = default;
    // Friends-only games are always allowed on this platform.
    virtual bool AllowsFriendsOnlyGames() const { return true; }
    // True for the player's own store identity (and, once the friends list is read, store friends).
    virtual bool IsFriend(const NetID& id) const;
    virtual bool IsFriendPlayingOnServer(const std::string& address, uint16_t port) const { return false; }
    virtual bool IsFriendPlayingHosted(const NetID& host) const { return false; }
    virtual bool IsInClan(const NetID& clan) const { return false; }
    // Records a store user of the hosted game as played with; nothing without a signed-in user.
    virtual void SetPlayedWith(uint64_t storeUserId);
    // Asks the store for the name of a user known by store id, for the lists that show it later;
    // this store answers names when they are read, so nothing is fetched ahead.
    virtual void RequestUserName(uint64_t storeUserId) {}
    // The store's name of a user known by store id; empty when the store names nobody by it.
    virtual std::string GetPersonaName(uint64_t storeUserId) const;
    // Appends the store friends who play this product.
    virtual void ListFriends(std::vector<cFriendEntry>& entries) const {}
    // The scripts' record of who the user played with; this store keeps its own.
    virtual void OnPlayerHistoryUpdated(const std::vector<NetID>& players) {}
    // The friends list is read again on its next use.
    virtual void RefreshFriends() { mRefreshPending = true; }
    bool IsRefreshPending() const { return mRefreshPending; }

private:
    bool mRefreshPending = false;
};
