// TheNet's player tables and user lookups: the players of the game (the client objects of this
// process's connections) and of the cluster (the shard manager's player records) as script
// tables, and the ids, names and metrics identities of users.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "networklib/Shard/shardplayerlist.h"
#include "networklib/web/accountclient.h"
#include "networklib/thenet/networkluaproxy_methods.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luaruntime.h"

namespace {

cNetworkManager& Net() { return *cNetworkManager::Get(); }

// One player as its table shows it.
struct ClientEntry {
    bool hostObject = false;  // the client object of the game's host connection
    bool hostUser = false;    // the host's user, from whichever source
    const cPlayerListingData* listing = nullptr;
};

// The name of a hashed name; empty for none and for a hash the name table does not know.
const char* KnownName(const HashedString& name) {
    if (name.GetHash() == 0) return "";
    const char* text = name.GetString();
    return std::strcmp(text, kHashTextUnknown) == 0 ? "" : text;
}

void SetString(lua_State* L, const char* key, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

void SetNumber(lua_State* L, const char* key, lua_Number value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void SetBool(lua_State* L, const char* key, bool value) {
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

void SetNames(lua_State* L, const char* key, const std::vector<HashedString>& names) {
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        lua_pushstring(L, KnownName(names[i]));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, key);
}

// What every table of one call shares: who hosts and how.
class ClientTables {
public:
    explicit ClientTables(cNetworkManager& net)
        : mNet(net),
          mListing(net.GetServerListing()),
          mHostObject(net.GetClientObjectByGUID(net.GetServerGUID())),
          mServerUser(net.IsServer() ? GetAccountClient().GetUserID() : std::string()) {}

    // The client object of the user; none for the own object of a dedicated host.
    const cNetworkClientObject2* FindClient(const std::string& userId) const {
        const cNetworkClientObject2* client = mNet.GetClientObjectByUserID(userId);
        return client && IsDedicatedHostObject(*client) ? nullptr : client;
    }
    bool IsDedicatedHostObject(const cNetworkClientObject2& client) const {
        return mListing.dedicated && client.GetOwner() == mNet.GetGameInfo().mHostGUID;
    }
    bool IsHostObject(const cNetworkClientObject2& client) const { return client.GetOwner() == mNet.GetServerGUID(); }
    bool IsHostUser(const std::string& userId) const {
        if (mNet.IsServer()) return userId == mServerUser;
        return mHostObject && mHostObject->GetUserId() == userId;
    }
    bool IsClientHosted() const { return mListing.clienthosted; }
    ClientEntry Entry(bool hostObject, const cPlayerListingData& listing) const {
        return {hostObject, IsHostUser(listing.GetUserId()), &listing};
    }

    void Push(lua_State* L, const ClientEntry& entry) const {
        const cPlayerListingData& listing = *entry.listing;
        lua_createtable(L, 0, 24);
        SetString(L, "userid", listing.GetUserId());
        if (!(entry.hostObject && mListing.dedicated)) {
            listing.GetNetID().PushToLua(L);
            lua_setfield(L, -2, "netid");
        }
        SetString(L, "name", listing.GetName());
        SetString(L, "prefab", KnownName(listing.GetPrefab()));
        SetString(L, "lobbycharacter", KnownName(listing.GetLobbyCharacter()));
        static constexpr const char* kSkinKeys[cPlayerListingData::kSkinCount] = {"base_skin", "body_skin", "hand_skin",
                                                                                  "legs_skin", "feet_skin"};
        for (int i = 0; i < cPlayerListingData::kSkinCount; ++i) {
            const char* skin = KnownName(listing.GetSkin(i));
            if (*skin) SetString(L, kSkinKeys[i], skin);
        }
        std::vector<HashedString> equipment;
        equipment.reserve(listing.GetEquipment().size());
        for (const cPlayerListingData::EquipSlot& slot : listing.GetEquipment()) equipment.push_back(slot.item);
        SetNames(L, "equip", equipment);
        SetNames(L, "vanity", listing.GetVanityItems());
        const uint32_t colour = listing.GetColour();
        uint8_t bytes[4];
        std::memcpy(bytes, &colour, sizeof bytes);
        lua_createtable(L, 4, 0);
        for (int i = 0; i < 4; ++i) {
            lua_pushnumber(L, bytes[i] / 255.0);
            lua_rawseti(L, -2, i + 1);
        }
        lua_setfield(L, -2, "colour");
        SetNumber(L, "userflags", listing.GetUserFlags());
        // The host of a client-hosted game shows its own frame grade; everybody else the grade
        // of their connection.
        if (entry.hostUser && !entry.hostObject && IsClientHosted())
            SetNumber(L, "performance", mHostObject ? mHostObject->GetPerformance() : 0);
        else
            SetNumber(L, entry.hostObject ? "performance" : "netscore", listing.GetPerformance());
        SetNumber(L, "playerage", listing.GetPlayerAge());
        SetBool(L, "friend", mNet.GetFriendsManager().IsFriend(listing.GetNetID()));
        SetBool(L, "admin", listing.IsServerAdmin());
        SetBool(L, "muted", mNet.GetVoiceChat().IsMuted(listing.GetUserId()));
        SetNumber(L, "eventlevel", listing.GetEventLevel());
        lua_createtable(L, 1, 0);
        lua_pushnumber(L, listing.GetSkillSelection());
        lua_rawseti(L, -2, 1);
        lua_setfield(L, -2, "skillselection");
    }

private:
    cNetworkManager& mNet;
    const cServerListing& mListing;
    const cNetworkClientObject2* mHostObject;
    std::string mServerUser;
};

// The cluster's players as this world knows them: its records on a master or secondary, the
// replicated list on a player's client.
std::vector<const cPlayerListingData*> ClusterListings(const cShardManager& shards) {
    std::vector<const cPlayerListingData*> listings;
    if (shards.IsMasterOrSecondary()) {
        listings.reserve(shards.GetUserRecords().size());
        for (const auto& [userId, record] : shards.GetUserRecords()) listings.push_back(&record.listing);
    } else if (shards.GetRole() == cShardManager::kPlayer && shards.GetPlayerListObject()) {
        listings = shards.GetPlayerListObject()->GetListings();
    }
    return listings;
}

}  // namespace

namespace thenet {

// GetClientTableForUser(userid) -> table or nothing
int GetClientTableForUser(NetworkLuaProxy& self, lua_State* L) {
    const std::string userId = luaL_checkstring(L, 1);
    cNetworkManager& net = Net();
    const ClientTables tables(net);
    const cPlayerListingData* shardListing = net.GetShardManager().FindPlayerListing(userId);
    ClientEntry entry;
    if (const cNetworkClientObject2* client = tables.FindClient(userId)) {
        entry = tables.Entry(tables.IsHostObject(*client), client->GetListing());
        // A player without a character yet shows the one the cluster knows.
        if (client->GetListing().GetPrefab().GetHash() == 0 && shardListing && shardListing->GetPrefab().GetHash() != 0)
            entry.listing = shardListing;
    } else if (shardListing) {
        entry = tables.Entry(false, *shardListing);
    } else {
        return 0;
    }
    tables.Push(L, entry);
    return 1;
}

// GetClientTable() -> array of tables, or nothing without players
int GetClientTable(NetworkLuaProxy& self, lua_State* L) {
    cNetworkManager& net = Net();
    const ClientTables tables(net);
    std::vector<ClientEntry> entries;
    const cNetworkGameInfo::ClientObjectMap& clients = net.GetClientObjects();
    const std::vector<const cPlayerListingData*> cluster = ClusterListings(net.GetShardManager());
    entries.reserve(clients.size() + cluster.size());
    // The first entry of each user that is not the host's connection.
    std::unordered_map<std::string, size_t> byUser;
    for (const auto& [guid, client] : clients) {
        if (tables.IsDedicatedHostObject(*client)) continue;
        entries.push_back(tables.Entry(tables.IsHostObject(*client), client->GetListing()));
        if (!entries.back().hostObject) byUser.emplace(client->GetUserId(), entries.size() - 1);
    }
    for (const cPlayerListingData* listing : cluster) {
        const auto found = byUser.find(listing->GetUserId());
        if (found == byUser.end()) {
            entries.push_back(tables.Entry(false, *listing));
            continue;
        }
        ClientEntry& entry = entries[found->second];
        if (entry.listing->GetPrefab().GetHash() == 0 && listing->GetPrefab().GetHash() != 0) entry.listing = listing;
    }
    if (entries.empty()) return 0;
    std::stable_sort(entries.begin(), entries.end(), [](const ClientEntry& a, const ClientEntry& b) {
        if (a.hostObject != b.hostObject) return a.hostObject;
        if (a.hostUser != b.hostUser) return a.hostUser;
        if (a.listing->IsServerAdmin() != b.listing->IsServerAdmin()) return a.listing->IsServerAdmin();
        return a.listing->GetUserId() < b.listing->GetUserId();
    });
    // The host's own connection gives way to its player record.
    size_t first = 0;
    if (entries.size() > 1 && tables.IsClientHosted() && entries[0].hostObject && entries[1].hostUser) first = 1;
    lua_createtable(L, static_cast<int>(entries.size() - first), 0);
    for (size_t i = first; i < entries.size(); ++i) {
        tables.Push(L, entries[i]);
        lua_rawseti(L, -2, static_cast<int>(i - first + 1));
    }
    return 1;
}

// GetClientMetricsForUser(userid) -> {play_instance, install_id} or nothing
int GetClientMetricsForUser(NetworkLuaProxy& self, lua_State* L) {
    const char* userId = luaL_checkstring(L, 1);
    cNetworkManager& net = Net();
    if (!net.IsServer()) return 0;
    const cNetworkClientObject2* client = ClientTables(net).FindClient(userId);
    if (!client) return 0;
    client->GetMetrics().PushLuaTable(L);
    return 1;
}

// GetNetIdForUser(userid) -> netid text or nothing
int GetNetIdForUser(NetworkLuaProxy& self, lua_State* L) {
    const char* userId = luaL_checkstring(L, 1);
    cNetworkManager& net = Net();
    if (const cNetworkClientObject2* client = ClientTables(net).FindClient(userId)) {
        client->GetListing().GetNetID().PushToLua(L);
        return 1;
    }
    if (const cPlayerListingData* listing = net.GetShardManager().FindPlayerListing(userId)) {
        listing->GetNetID().PushToLua(L);
        return 1;
    }
    return 0;
}

// GetUserID() -> the local account's user id
int GetUserID(NetworkLuaProxy& self, lua_State* L) {
    const std::string userId = GetAccountClient().GetUserID();
    lua_pushlstring(L, userId.data(), userId.size());
    return 1;
}

// HasCachedUserID() -> bool
int HasCachedUserID(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, !GetAccountClient().GetCachedUserId().empty());
    return 1;
}

// GetLocalUserName() -> name
int GetLocalUserName(NetworkLuaProxy& self, lua_State* L) {
    const std::string name = Net().GetLocalUserName();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

// IsConsecutiveMatchForPlayer(userid?) -> bool
int IsConsecutiveMatchForPlayer(NetworkLuaProxy& self, lua_State* L) {
    const cNetworkClientObject2* client = ClientTables(Net()).FindClient(luaL_optstring(L, 1, ""));
    lua_pushboolean(L, client && client->IsConsecutiveMatch());
    return 1;
}

}  // namespace thenet
