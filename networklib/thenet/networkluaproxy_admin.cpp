// TheNet's administration: kicks and bans, the block list as script tables, the master world's
// whitelist, the permission lists' reload, the local mute list and who is an admin. The admin
// test here is the one every TheNet method that needs an admin asks.
#include <charconv>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "networklib/Shard/shardplayerlist.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/thenet/networkluaproxy_methods.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/hosting/permissionlist.h"
#include "networklib/listings/playerlistingdata.h"
#include "simlib/luaruntime.h"

namespace {

cNetworkManager& Net() { return *cNetworkManager::Get(); }

int PushBool(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// The process serves the master world: it is the server and no secondary of a cluster.
bool IsMasterWorldServer() {
    cNetworkManager& net = Net();
    return net.IsServer() && net.GetShardManager().GetRole() != cShardManager::kSecondary;
}

// The dedicated host's own entry stands for no player: its flag says nothing of an admin.
bool IsDedicatedHostEntry(const RakNet::RakNetGUID& guid) {
    const cNetworkManager& net = Net();
    return net.GetServerListing().dedicated && guid == net.GetServerGUID();
}

// Kick(userId, seconds?)
int Kick(NetworkLuaProxy&, lua_State* L) {
    const std::string userId = luaL_checkstring(L, 1);
    const float seconds = static_cast<float>(luaL_optnumber(L, 2, 0.0));
    if (!userId.empty() && !thenet::IsUserAdmin(userId)) Net().SendKick(userId, seconds);
    return 0;
}

// Ban(userId)
int Ban(NetworkLuaProxy&, lua_State* L) {
    const std::string userId = luaL_checkstring(L, 1);
    if (!userId.empty() && !thenet::IsUserAdmin(userId)) Net().SendBan(userId, nullptr);
    return 0;
}

// BanForTime(userId, seconds): a duration that is no number counts as 0
int BanForTime(NetworkLuaProxy&, lua_State* L) {
    const std::string userId = luaL_checkstring(L, 1);
    const float seconds = static_cast<float>(lua_tonumber(L, 2));
    if (!userId.empty() && !thenet::IsUserAdmin(userId)) Net().SendBan(userId, &seconds);
    return 0;
}

// The day of a timestamp of decimal seconds, in local time; empty when the text is no time.
std::string LocalDate(std::string_view timestamp) {
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), seconds);
    if (timestamp.empty() || error != std::errc() || end != timestamp.data() + timestamp.size()) return std::string();
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&time, &local)) return std::string();
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string(text, length);
}

void SetText(lua_State* L, const char* key, std::string_view value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

// GetBlacklist() -> {{userid, netid, netprofilename, character, timestamp, date, servername,
// serverdescription}, ...}
int GetBlacklist(NetworkLuaProxy&, lua_State* L) {
    cNetworkManager& net = Net();
    const std::vector<cPermissionListEntry>& list = net.GetBlockList();
    lua_createtable(L, static_cast<int>(list.size()), 0);
    for (size_t i = 0; i < list.size(); ++i) {
        const cPermissionListEntry& entry = list[i];
        lua_createtable(L, 0, 8);
        SetText(L, "userid", entry.mUserId);
        entry.mNetID.PushToLua(L);
        lua_setfield(L, -2, "netid");
        // The server is no store user: it knows nobody's persona.
        const bool store = entry.mNetID.GetKind() == NetID::STEAM && !net.IsDedicatedHost();
        SetText(L, "netprofilename", store ? net.GetFriendsManager().GetPersonaName(entry.mNetID.GetSteamID()) : "");
        SetText(L, "character", entry.mCharacter);
        SetText(L, "timestamp", entry.mTimestamp);
        SetText(L, "date", LocalDate(entry.mTimestamp));
        SetText(L, "servername", entry.mServerName);
        SetText(L, "serverdescription", entry.mServerDescription);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// The text at the key of the table on top of the stack; empty when it holds none.
std::string FieldText(lua_State* L, const char* key) {
    lua_getfield(L, -1, key);
    std::string text;
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        size_t length = 0;
        const char* value = lua_tolstring(L, -1, &length);
        text.assign(value, length);
    }
    lua_pop(L, 1);
    return text;
}

// The record's Net ID: "netid" when given, else "steamid"; none when neither parses.
NetID FieldNetID(lua_State* L) {
    NetID netId;
    lua_getfield(L, -1, "netid");
    const bool hasNetId = !lua_isnil(L, -1);
    lua_pop(L, 1);
    const std::string text = FieldText(L, hasNetId ? "netid" : "steamid");
    if (!netId.FromString(text.c_str(), text.size())) netId = NetID();
    return netId;
}

// SetBlacklist(..., list): the last argument replaces the block list, which is saved
int SetBlacklist(NetworkLuaProxy&, lua_State* L) {
    const int list = lua_gettop(L);
    if (list < 1 || !lua_istable(L, list)) return 0;
    std::vector<cPermissionListEntry> entries;
    lua_pushnil(L);
    while (lua_next(L, list) != 0) {
        if (lua_istable(L, -1)) {
            cPermissionListEntry& entry = entries.emplace_back();
            entry.mUserId = FieldText(L, "userid");
            entry.mNetID = FieldNetID(L);
            entry.mTimestamp = FieldText(L, "timestamp");
            entry.mCharacter = FieldText(L, "character");
            entry.mServerName = FieldText(L, "servername");
            entry.mServerDescription = FieldText(L, "serverdescription");
        }
        lua_pop(L, 1);
    }
    Net().SetBlocklist(entries);
    return 0;
}

// AddToWhiteList(userId)
int AddToWhiteList(NetworkLuaProxy&, lua_State* L) {
    const std::string userId = luaL_checkstring(L, 1);
    if (!IsMasterWorldServer()) {
        NET_LOG("AddToWhiteList can only be run on the master server");
        return 0;
    }
    Net().AddToWhiteList(userId);
    return 0;
}

// RemoveFromWhiteList(userId)
int RemoveFromWhiteList(NetworkLuaProxy&, lua_State* L) {
    const std::string userId = luaL_checkstring(L, 1);
    if (!IsMasterWorldServer()) {
        NET_LOG("RemoveFromWhiteList can only be run on the master server");
        return 0;
    }
    Net().RemoveFromWhiteList(userId);
    return 0;
}

// IsWhiteListed(userId) -> bool | nothing outside the master world's server
int IsWhiteListed(NetworkLuaProxy&, lua_State* L) {
    const std::string userId = luaL_checkstring(L, 1);
    if (!IsMasterWorldServer()) {
        NET_LOG("IsWhiteListed can only be run on the master server");
        return 0;
    }
    return PushBool(L, Net().IsWhiteListed(userId));
}

// LoadPermissionLists()
int LoadPermissionLists(NetworkLuaProxy&, lua_State*) {
    Net().LoadPermissionLists();
    return 0;
}

// SetPlayerMuted(userId, muted?)
int SetPlayerMuted(NetworkLuaProxy&, lua_State* L) {
    const std::string userId = luaL_checkstring(L, 1);
    const bool muted = luaL_optboolean(L, 2, 1) != 0;
    Net().GetVoiceChat().SetPlayerMuted(userId, muted);
    return 0;
}

// IsVoiceActive(userId) -> false: this program plays no voice
int IsVoiceActive(NetworkLuaProxy&, lua_State* L) {
    luaL_checkstring(L, 1);
    return PushBool(L, false);
}

// GetIsServerAdmin() -> bool
int GetIsServerAdmin(NetworkLuaProxy&, lua_State* L) {
    cNetworkManager& net = Net();
    if (!net.IsInNetworkGame()) return PushBool(L, false);
    const cNetworkClientObject2* own = net.GetClientObjectByGUID(RakNet::RakNetGUID(net.GetMyGUID()));
    return PushBool(L, own && own->IsServerAdmin());
}

// GetServerHasPresentAdmin() -> bool
int GetServerHasPresentAdmin(NetworkLuaProxy&, lua_State* L) {
    cNetworkManager& net = Net();
    for (const auto& [guid, client] : net.GetClientObjects())
        if (client->IsServerAdmin() && !IsDedicatedHostEntry(guid)) return PushBool(L, true);
    const cShardManager& shards = net.GetShardManager();
    if (shards.IsMasterOrSecondary()) return PushBool(L, shards.IsAdminPresent());
    if (shards.GetRole() == cShardManager::kPlayer)
        if (const ShardPlayerList* list = shards.GetPlayerListObject())
            for (const cPlayerListingData* listing : list->GetListings())
                if (listing && listing->IsServerAdmin()) return PushBool(L, true);
    return PushBool(L, false);
}

constexpr NetworkLuaProxy::Method kAdminMethods[] = {
    {"Kick", &Kick},
    {"Ban", &Ban},
    {"BanForTime", &BanForTime},
    {"GetBlacklist", &GetBlacklist},
    {"SetBlacklist", &SetBlacklist},
    {"AddToWhiteList", &AddToWhiteList},
    {"RemoveFromWhiteList", &RemoveFromWhiteList},
    {"IsWhiteListed", &IsWhiteListed},
    {"LoadPermissionLists", &LoadPermissionLists},
    {"SetPlayerMuted", &SetPlayerMuted},
    {"IsVoiceActive", &IsVoiceActive},
    {"GetIsServerAdmin", &GetIsServerAdmin},
    {"GetServerHasPresentAdmin", &GetServerHasPresentAdmin},
};

}  // namespace

bool thenet::IsUserAdmin(const std::string& userId) {
    cNetworkManager& net = Net();
    // The user-id lookup passes over the dedicated host's own entry: the cluster's record speaks
    // for that user.
    if (const cNetworkClientObject2* client = net.GetClientObjectByUserID(userId)) return client->IsServerAdmin();
    const cPlayerListingData* listing = net.GetShardManager().FindPlayerListing(userId);
    return listing && listing->IsServerAdmin();
}

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::AdminMethods() { return kAdminMethods; }
