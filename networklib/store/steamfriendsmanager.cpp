#include "networklib/store/steamfriendsmanager.h"

#include <arpa/inet.h>

#include <algorithm>

#include "networklib/networklog.h"
#include "networklib/networkmanager.h"
#include "networklib/store/party.h"
#include "networklib/store/richpresence.h"
#include "platform/store/storeuser.h"
#include "systemlib/storeplatform.h"
#include "util/profiler.h"

namespace {

constexpr const char* kZoneFile = "networklib/store/SteamFriendsManager";
constexpr int kFriendFlags = 0x404;
constexpr int kRelationshipFriend = 3;
constexpr int kRelationshipIgnoredFriend = 6;

template <class T>
void SortUnique(std::vector<T>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

void FriendsManager::SetPlayedWith(uint64_t storeUserId) {
    if (auto* user = dynamic_cast<StoreUserSession*>(GetStoreUser()); user && user->IsLoggedOn())
        user->SetPlayedWith(storeUserId);
}

std::string FriendsManager::GetPersonaName(uint64_t storeUserId) const {
    // The signed-in user's store knows every user of its world; without one the process's world.
    const auto* user = dynamic_cast<StoreUserSession*>(GetStoreUser());
    const StoreWorld* world = user ? &user->GetWorld() : StoreWorld::Process();
    return world && storeUserId != 0 ? world->GetUserName(storeUserId) : std::string();
}

StoreUserSession* SteamFriendsManager::User() const {
    return mUser ? mUser : dynamic_cast<StoreUserSession*>(GetStoreUser());
}

void SteamFriendsManager::SetPlayedWith(uint64_t storeUserId) {
    if (StoreUserSession* user = User(); user && user->IsLoggedOn()) user->SetPlayedWith(storeUserId);
}

void SteamFriendsManager::Refresh() {
    if (!mDirty) return;
    ProfileScope zone("STEAM Info load", kZoneFile, __LINE__);
    mHostedServers.clear();
    mDedicatedServers.clear();
    mClans.clear();
    if (StoreUserSession* user = User()) {
        const int count = user->GetFriendCount(kFriendFlags);
        for (int i = 0; i < count; ++i) {
            const uint64_t friendId = user->GetFriendByIndex(i, kFriendFlags);
            StoreGamePlayed game;
            if (!user->GetFriendGamePlayed(friendId, game) || !IsGameOfApp(game.gameId, kStoreAppId)) continue;
            const NetID server = ReadFriendServerNetID(*user, friendId);
            if (server.GetKind() == NetID::STEAM) mHostedServers.push_back(server.GetSteamID());
            if (game.ip != 0 && game.port != 0) mDedicatedServers.emplace_back(game.ip, game.port);
        }
        const int clans = user->GetClanCount();
        for (int i = 0; i < clans; ++i) mClans.push_back(user->GetClanByIndex(i));
    }
    SortUnique(mHostedServers);
    SortUnique(mDedicatedServers);
    SortUnique(mClans);
    NET_LOG("Friends are currently playing in %llu games(s)!",
            static_cast<unsigned long long>(mDedicatedServers.size() + mHostedServers.size()));
    NET_LOG("You belong to %llu clan(s)!", static_cast<unsigned long long>(mClans.size()));
    mDirty = false;
    ++mRefreshes;
}

bool SteamFriendsManager::IsFriend(const NetID& id) {
    if (id.GetKind() != NetID::STEAM) return false;
    const uint64_t storeId = id.GetSteamID();
    // A store that knows only who is signed in still knows the user.
    StoreUser* signedIn = mUser ? mUser : GetStoreUser();
    if (storeId != 0 && signedIn && storeId == signedIn->GetUserId()) return true;
    StoreUserSession* user = User();
    if (!user) return false;
    const uint32_t type = StoreAccountType(storeId);
    if (type != kStoreAccountIndividual && type != kStoreAccountConsoleUser) return false;
    const int relationship = user->GetFriendRelationship(storeId);
    return relationship == kRelationshipFriend || relationship == kRelationshipIgnoredFriend;
}

bool SteamFriendsManager::IsFriendPlayingOnServer(const std::string& address, uint16_t port) {
    ProfileScope zone("Friend check - Dedicated", kZoneFile, __LINE__);
    if (address.empty() || port == 0) return false;
    Refresh();
    ProfileScope find("Friend check - FIND dedicated", kZoneFile, __LINE__);
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    return std::binary_search(mDedicatedServers.begin(), mDedicatedServers.end(),
                              std::make_pair(ntohl(parsed.s_addr), port));
}

bool SteamFriendsManager::IsFriendPlayingHosted(const NetID& host) {
    ProfileScope zone("Friend check - Hosted", kZoneFile, __LINE__);
    if (host.GetKind() != NetID::STEAM) return false;
    Refresh();
    ProfileScope find("Friend check - FIND netid", kZoneFile, __LINE__);
    return std::binary_search(mHostedServers.begin(), mHostedServers.end(), host.GetSteamID());
}

bool SteamFriendsManager::IsInClan(const NetID& clan) {
    Refresh();
    if (clan.GetKind() != NetID::STEAM || mClans.empty()) return false;
    return std::binary_search(mClans.begin(), mClans.end(), clan.GetSteamID());
}

void SteamFriendsManager::ListFriends(std::vector<cFriendEntry>& entries) const {
    ProfileScope zone("STEAM list friends", kZoneFile, __LINE__);
    StoreUserSession* user = User();
    if (!user) return;
    const bool session = mNetwork && mNetwork->IsNetworkSessionActive();
    const int count = user->GetFriendCount(kFriendFlags);
    for (int i = 0; i < count; ++i) {
        const uint64_t friendId = user->GetFriendByIndex(i, kFriendFlags);
        StoreGamePlayed game;
        if (!user->GetFriendGamePlayed(friendId, game) || !IsGameOfApp(game.gameId, kStoreAppId)) continue;
        cFriendEntry row;
        row.name = user->GetFriendPersonaName(friendId);
        row.netid = MakeStoreNetID(friendId);
        row.inparty = mParty && mParty->IsInAnyParty(row.netid);
        row.myparty = row.inparty && mParty->IsInMyParty(row.netid);
        if (session && mNetwork->GetClientObjectByNetID(row.netid)) {
            row.ingame = row.mygame = true;
        } else {
            row.ingame = game.ip != 0 && game.port != 0;
        }
        entries.push_back(std::move(row));
    }
}

std::unique_ptr<FriendsManager> CreateFriendsManager(bool dedicated, bool startedByClient, const Party* party,
                                                     const cNetworkManager* network) {
    if (dedicated) return std::make_unique<DedicatedFriendsManager>(startedByClient);
    return std::make_unique<SteamFriendsManager>(party, network);
}
