// TheNet's server settings: the name, description, language, password, player limit, mode, play
// style, PvP, friends-only, LAN-only and clan settings with which this process hosts (the saved
// ones live in cluster.ini), and the texts a hosted game publishes in its lobby listing.
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <string>

#include "networklib/networklog.h"
#include "networklib/thenet/networkluaproxy_methods.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luaruntime.h"
#include "systemlib/processflavour.h"
#include "transport/netid.h"
#include "util/stringutil.h"

namespace {

constexpr size_t kMaxTags = 1024;

cNetworkManager& Net() { return *cNetworkManager::Get(); }

int PushText(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int PushBool(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// The clan of a decimal clan id: none for 0 and for an id that is not a clan's (logged).
NetID ClanFromText(const char* text) {
    NetID clan;
    if (const uint64_t steamId = cNetworkManager::ClanIDToSteamID(StringToUInt64(text))) clan.FromSteamID(steamId);
    return clan;
}

// The tags as the listing can carry them: cut at the last comma that keeps them short enough,
// else none.
std::string FitTags(const char* text, size_t length) {
    if (length <= kMaxTags) return std::string(text, length);
    const std::string tags(text, length);
    const size_t comma = tags.rfind(',', kMaxTags);
    if (comma == std::string::npos) {
        NET_LOG("WARNING: Failed to cache tags for server listing.  Data size (%" PRIu64
                ") exceeded max length (%" PRIu64 ").",
                static_cast<uint64_t>(length), static_cast<uint64_t>(kMaxTags));
        return std::string();
    }
    NET_LOG("WARNING: Truncated tags for server listing.  Data size (%" PRIu64 ") exceeded max length (%" PRIu64 ").",
            static_cast<uint64_t>(length), static_cast<uint64_t>(kMaxTags));
    return tags.substr(0, comma);
}

}  // namespace

namespace thenet {

// GetAutosaverEnabled() -> bool
int GetAutosaverEnabled(NetworkLuaProxy& self, lua_State* L) { return PushBool(L, Net().GetAutosaverEnabled()); }

// GetDefaultServerIntention() -> ""
int GetDefaultServerIntention(NetworkLuaProxy& self, lua_State* L) {
    NET_LOG("GetDefaultServerIntention - Server intention is deprecated!");
    return PushText(L, std::string());
}

// SetDefaultServerIntention(...)
int SetDefaultServerIntention(NetworkLuaProxy& self, lua_State* L) {
    NET_LOG("SetDefaultServerIntention - Server intention is deprecated!");
    return 0;
}

// SetServerPlaystyle(style)
int SetServerPlaystyle(NetworkLuaProxy& self, lua_State* L) {
    Net().SetServerPlaystyle(luaL_checkstring(L, 1));
    return 0;
}

// GetDefaultServerName() -> name
int GetDefaultServerName(NetworkLuaProxy& self, lua_State* L) { return PushText(L, Net().GetDefaultServerName()); }

// SetDefaultServerName(name)
int SetDefaultServerName(NetworkLuaProxy& self, lua_State* L) {
    Net().SetDefaultServerName(luaL_checkstring(L, 1));
    return 0;
}

// GetDefaultGameMode() -> mode
int GetDefaultGameMode(NetworkLuaProxy& self, lua_State* L) { return PushText(L, Net().GetGameMode()); }

// SetDefaultGameMode(mode)
int SetDefaultGameMode(NetworkLuaProxy& self, lua_State* L) {
    Net().SetDefaultGameMode(luaL_checkstring(L, 1));
    return 0;
}

// GetDefaultServerDescription() -> text
int GetDefaultServerDescription(NetworkLuaProxy& self, lua_State* L) {
    return PushText(L, Net().GetClusterDescription());
}

// SetDefaultServerDescription(text)
int SetDefaultServerDescription(NetworkLuaProxy& self, lua_State* L) {
    Net().SetDefaultServerDescription(luaL_checkstring(L, 1));
    return 0;
}

// GetDefaultServerLanguage() -> language
int GetDefaultServerLanguage(NetworkLuaProxy& self, lua_State* L) { return PushText(L, Net().GetClusterLanguage()); }

// SetDefaultServerLanguage(language)
int SetDefaultServerLanguage(NetworkLuaProxy& self, lua_State* L) {
    Net().SetClusterLanguage(luaL_checkstring(L, 1));
    return 0;
}

// GetDefaultServerPassword() -> password
int GetDefaultServerPassword(NetworkLuaProxy& self, lua_State* L) { return PushText(L, Net().GetClusterPassword()); }

// SetDefaultServerPassword(password)
int SetDefaultServerPassword(NetworkLuaProxy& self, lua_State* L) {
    Net().SetDefaultClusterPassword(luaL_checkstring(L, 1), true);
    return 0;
}

// SetServerPassword(password)
int SetServerPassword(NetworkLuaProxy& self, lua_State* L) {
    Net().SetClusterPassword(luaL_checkstring(L, 1), true);
    return 0;
}

// GetDefaultMaxPlayers() -> count
int GetDefaultMaxPlayers(NetworkLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Net().GetDefaultMaxPlayers());
    return 1;
}

// SetDefaultMaxPlayers(count)
int SetDefaultMaxPlayers(NetworkLuaProxy& self, lua_State* L) {
    Net().SetDefaultMaxPlayers(static_cast<int32_t>(luaL_checkinteger(L, 1)));
    return 0;
}

// GetDefaultPvpSetting() -> bool
int GetDefaultPvpSetting(NetworkLuaProxy& self, lua_State* L) { return PushBool(L, Net().GetPvp()); }

// SetDefaultPvpSetting(pvp)
int SetDefaultPvpSetting(NetworkLuaProxy& self, lua_State* L) {
    Net().SetPvp(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// GetDefaultEncodeUserPath() -> bool
int GetDefaultEncodeUserPath(NetworkLuaProxy& self, lua_State* L) {
    return PushBool(L, Net().GetEncodeUserPath() || !Net().IsServer());
}

// GetDefaultClanID() -> clan id text
int GetDefaultClanID(NetworkLuaProxy& self, lua_State* L) {
    Net().GetClanID().PushToLua(L);
    return 1;
}

// GetDefaultClanOnly() -> bool
int GetDefaultClanOnly(NetworkLuaProxy& self, lua_State* L) { return PushBool(L, Net().GetClanOnly()); }

// GetDefaultClanAdmins() -> bool
int GetDefaultClanAdmins(NetworkLuaProxy& self, lua_State* L) { return PushBool(L, Net().GetClanAdmins()); }

// SetDefaultClanInfo(clan id, clan only, clan admins)
int SetDefaultClanInfo(NetworkLuaProxy& self, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    const bool clanOnly = luaL_checkboolean(L, 2) != 0;
    const bool clanAdmins = luaL_checkboolean(L, 3) != 0;
    Net().SetDefaultClanInfo(StringToUInt64(id), clanOnly, clanAdmins);
    return 0;
}

// IsClanIDValid(clan id) -> the local user belongs to that clan; on a dedicated server, which has
// no user of its own, whether the text names a clan at all
int IsClanIDValid(NetworkLuaProxy& self, lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    if (!IsDedicatedServer()) {
        const NetID clan = ClanFromText(text);
        return PushBool(L, !clan.IsEmpty() && Net().GetFriendsManager().IsInClan(clan));
    }
    // Digits only: a sign, a blank, trailing letters or a value beyond 64 bits is no clan id.
    uint64_t clanId = 0;
    const auto [end, error] = std::from_chars(text, text + length, clanId);
    const bool number = length > 0 && text[0] >= '0' && text[0] <= '9' && error == std::errc() && end == text + length;
    return PushBool(L, number && cNetworkManager::ClanIDToSteamID(clanId) != 0);
}

// GetDefaultFriendsOnlyServer() -> bool
int GetDefaultFriendsOnlyServer(NetworkLuaProxy& self, lua_State* L) { return PushBool(L, Net().GetFriendsOnly()); }

// SetDefaultFriendsOnlyServer(on)
int SetDefaultFriendsOnlyServer(NetworkLuaProxy& self, lua_State* L) {
    Net().SetFriendsOnly(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// GetDefaultLANOnlyServer() -> bool
int GetDefaultLANOnlyServer(NetworkLuaProxy& self, lua_State* L) { return PushBool(L, Net().GetLanOnly()); }

// SetDefaultLANOnlyServer(on)
int SetDefaultLANOnlyServer(NetworkLuaProxy& self, lua_State* L) {
    Net().SetLanOnly(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// GetDefaultVoteEnabled() -> bool
int GetDefaultVoteEnabled(NetworkLuaProxy& self, lua_State* L) { return PushBool(L, Net().GetVoteEnabled()); }

// SetServerTags(tags)
int SetServerTags(NetworkLuaProxy& self, lua_State* L) {
    size_t length = 0;
    const char* tags = luaL_checklstring(L, 1, &length);
    Net().SetServerTags(FitTags(tags, length));
    return 0;
}

// GetSessionIdentifier() -> identifier
int GetSessionIdentifier(NetworkLuaProxy& self, lua_State* L) { return PushText(L, Net().GetSessionIdentifier()); }

// SetGameData(text)
int SetGameData(NetworkLuaProxy& self, lua_State* L) {
    cHostedServerData* hosted = Net().GetHostedServerData();
    if (!hosted) return 0;
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    if (length > cHostedServerData::kMaxGameData) {
        NET_LOG("WARNING: Failed to cache Game data for server listing.  Data size (%" PRIu64
                ") exceeded max length (%" PRIu64 ").",
                static_cast<uint64_t>(length), static_cast<uint64_t>(cHostedServerData::kMaxGameData));
        length = 0;
    }
    hosted->mGameData.assign(text, length);
    return 0;
}

// SetWorldGenData(text)
int SetWorldGenData(NetworkLuaProxy& self, lua_State* L) {
    cHostedServerData* hosted = Net().GetHostedServerData();
    if (!hosted) return 0;
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    if (length > cHostedServerData::kMaxWorldGenData) {
        NET_LOG("WARNING: Failed to cache WorldGen data for server listing.  Data size (%" PRIu64
                ") exceeded max length (%" PRIu64 ".",
                static_cast<uint64_t>(length), static_cast<uint64_t>(cHostedServerData::kMaxWorldGenData));
        length = 0;
    }
    hosted->mWorldGenData.assign(text, length);
    return 0;
}

// SetSeason(text)
int SetSeason(NetworkLuaProxy& self, lua_State* L) {
    cHostedServerData* hosted = Net().GetHostedServerData();
    if (!hosted) return 0;
    hosted->mSeason = luaL_checkstring(L, 1);
    return 0;
}

}  // namespace thenet
