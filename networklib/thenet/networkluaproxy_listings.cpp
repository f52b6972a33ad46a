// TheNet's server browser and listings: the lobby and LAN searches and the automatic LAN join,
// the browser's list as script tables, the listing of the game this process is in (whole or
// field by field), and reports of a listed server to the account service.
#include <string>
#include <vector>

#include "networklib/web/accountclient.h"
#include "networklib/networklog.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/listings/serverlisting.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"

namespace {

cNetworkManager& Net() { return *cNetworkManager::Get(); }
cServerListingBrowser& Browser() { return Net().GetBrowser(); }
const cServerListing& Current() { return Net().GetServerListing(); }

int PushBool(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

int PushText(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// --- The browser ---------------------------------------------------------------------------------

// SearchServers()
int SearchServers(NetworkLuaProxy&, lua_State*) {
    if (Net().IsLANDebugging()) NET_LOG("[LANDBG] SearchServers");
    Net().StartServerSearch();
    return 0;
}

// SearchLANServers(offlineOnly)
int SearchLANServers(NetworkLuaProxy&, lua_State* L) {
    const bool offlineOnly = luaL_checkboolean(L, 1) != 0;
    if (Net().IsLANDebugging()) NET_LOG("[LANDBG] SearchLANServers offline_only:%d", offlineOnly ? 1 : 0);
    Net().RequestLANServerList(offlineOnly);
    return 0;
}

// StopSearchingServers()
int StopSearchingServers(NetworkLuaProxy&, lua_State*) {
    if (Net().IsLANDebugging()) NET_LOG("[LANDBG] StopSearchingServers");
    Browser().StopSearch();
    return 0;
}

// IsSearchingServers() -> bool
int IsSearchingServers(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Browser().IsSearching()); }

// AutoJoinLanServer()
int AutoJoinLanServer(NetworkLuaProxy&, lua_State*) {
    Net().AutoJoinLanServer();
    return 0;
}

// SetCheckVersionOnQuery(check)
int SetCheckVersionOnQuery(NetworkLuaProxy&, lua_State* L) {
    Browser().SetCheckVersionOnQuery(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// GetServerListingReadDirty() -> bool
int GetServerListingReadDirty(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Browser().IsDirty()); }

// DownloadServerDetails(rowId?)
int DownloadServerDetails(NetworkLuaProxy&, lua_State* L) {
    const std::string row = luaL_optstring(L, 1, "");
    if (!row.empty()) Browser().DownloadServerDetails(row);
    return 0;
}

// ReportListing(guid, reason) -> whether the report went to the account service
int ReportListing(NetworkLuaProxy& self, lua_State* L) {
    if (self.GetSimulation()->IsDataCollectionDisabled("")) return PushBool(L, false);
    const std::string guidText = luaL_checkstring(L, 1);
    const std::string reason = luaL_checkstring(L, 2);
    RakNet::RakNetGUID guid;
    cServerListing listing;
    if (!guid.FromString(guidText) || !Browser().FindListing(guid, listing)) return PushBool(L, false);
    return PushBool(L, GetAccountClient().ReportUser(listing, reason).empty());
}

// --- Listings ------------------------------------------------------------------------------------

// The browser's list as GetServerListings pushes it, straight from the browser.
struct ListingsToPush {
    const cServerListing* first = nullptr;
    size_t count = 0;
};

int PushListingTables(lua_State* L) {
    const auto& list = *static_cast<const ListingsToPush*>(lua_touserdata(L, 1));
    const cNetworkManager& net = Net();
    lua_createtable(L, static_cast<int>(list.count), 0);
    for (size_t i = 0; i < list.count; ++i) {
        net.PushServerListing(L, list.first[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// GetServerListings() -> {listing, ...}
int GetServerListings(NetworkLuaProxy&, lua_State* L) {
    // Thousands of listings are pushed from the browser's own list, under its lock, instead of
    // from a copy. The pushes run protected: an error (the state out of memory) comes back here
    // and is raised again only once the lock is released. Nothing that can raise one runs
    // unprotected under the lock.
    ListingsToPush list;
    lua_pushcfunction(L, &PushListingTables);
    lua_pushlightuserdata(L, &list);
    int status = 0;
    Browser().VisitListings([&](const cServerListing* first, size_t count) {
        list = {first, count};
        status = lua_pcall(L, 1, 1, 0);
    });
    if (status != 0) return lua_error(L);
    return 1;
}

// GetServerListingFromActualIndex(index) -> listing | nothing out of range
int GetServerListingFromActualIndex(NetworkLuaProxy&, lua_State* L) {
    const lua_Integer index = luaL_checkinteger(L, 1);
    cServerListing listing;
    if (index < 1 || !Browser().GetListingFromActualIndex(static_cast<size_t>(index - 1), listing)) return 0;
    Net().PushServerListing(L, listing);
    return 1;
}

// GetServerListing() -> the current game's listing | nothing offline or outside a game
int GetServerListing(NetworkLuaProxy&, lua_State* L) {
    cNetworkManager& net = Net();
    if (!net.IsOnlineMode()) return 0;
    cServerListing listing = net.GetServerListing();
    if (net.IsServer()) {
        // The server's listing follows its settings as they are now.
        if (!net.FillServerListing(listing)) return 0;
    } else if (!net.IsInNetworkGame()) {
        return 0;
    }
    net.PushServerListing(L, listing);
    return 1;
}

// --- Fields of the current game's listing ----------------------------------------------------------

int GetServerName(NetworkLuaProxy&, lua_State* L) { return PushText(L, Current().name); }
int GetServerDescription(NetworkLuaProxy&, lua_State* L) { return PushText(L, Current().desc); }
int GetServerHasPassword(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Current().password); }
int GetServerModsEnabled(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Current().mods); }
int GetServerIsDedicated(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Current().dedicated); }
int GetServerIsClientHosted(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Current().clienthosted); }
int GetServerGameMode(NetworkLuaProxy&, lua_State* L) { return PushText(L, Current().mode); }
int GetServerPlaystyle(NetworkLuaProxy&, lua_State* L) { return PushText(L, Current().intent); }
int GetServerClanID(NetworkLuaProxy&, lua_State* L) { return PushText(L, Current().steamclanid.ToString()); }
int GetServerClanOnly(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Current().clanonly); }
int GetServerFriendsOnly(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Current().fo); }
// Also GetPVPEnabled.
int GetServerPVP(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Current().pvp); }
int GetServerLANOnly(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Current().lanonly); }

int GetServerMaxPlayers(NetworkLuaProxy&, lua_State* L) {
    lua_pushnumber(L, Current().maxconnections);
    return 1;
}

int GetServerIntention(NetworkLuaProxy&, lua_State* L) {
    NET_LOG("GetServerIntention - Server intention is deprecated!");
    return PushText(L, std::string());
}

// GetServerModNames() -> {mod name, ...}
int GetServerModNames(NetworkLuaProxy&, lua_State* L) {
    const std::vector<ServerModInfo>& mods = Current().mods_info;
    lua_createtable(L, static_cast<int>(mods.size()), 0);
    for (size_t i = 0; i < mods.size(); ++i) {
        PushText(L, mods[i].mod_name);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// GetServerModsDescription() -> the mods' display names, joined by ", "
int GetServerModsDescription(NetworkLuaProxy&, lua_State* L) {
    std::string text;
    for (const ServerModInfo& mod : Current().mods_info) {
        if (!text.empty()) text += ", ";
        text += mod.modinfo_name;
    }
    return PushText(L, text);
}

constexpr NetworkLuaProxy::Method kListingMethods[] = {
    {"SearchServers", &SearchServers},
    {"SearchLANServers", &SearchLANServers},
    {"StopSearchingServers", &StopSearchingServers},
    {"IsSearchingServers", &IsSearchingServers},
    {"AutoJoinLanServer", &AutoJoinLanServer},
    {"SetCheckVersionOnQuery", &SetCheckVersionOnQuery},
    {"GetServerListingReadDirty", &GetServerListingReadDirty},
    {"DownloadServerDetails", &DownloadServerDetails},
    {"ReportListing", &ReportListing},
    {"GetServerListings", &GetServerListings},
    {"GetServerListingFromActualIndex", &GetServerListingFromActualIndex},
    {"GetServerListing", &GetServerListing},
    {"GetServerName", &GetServerName},
    {"GetServerDescription", &GetServerDescription},
    {"GetServerHasPassword", &GetServerHasPassword},
    {"GetServerModsEnabled", &GetServerModsEnabled},
    {"GetServerIsDedicated", &GetServerIsDedicated},
    {"GetServerIsClientHosted", &GetServerIsClientHosted},
    {"GetServerGameMode", &GetServerGameMode},
    {"GetServerPlaystyle", &GetServerPlaystyle},
    {"GetServerMaxPlayers", &GetServerMaxPlayers},
    {"GetServerClanID", &GetServerClanID},
    {"GetServerClanOnly", &GetServerClanOnly},
    {"GetServerFriendsOnly", &GetServerFriendsOnly},
    {"GetServerPVP", &GetServerPVP},
    {"GetPVPEnabled", &GetServerPVP},
    {"GetServerLANOnly", &GetServerLANOnly},
    {"GetServerIntention", &GetServerIntention},
    {"GetServerModNames", &GetServerModNames},
    {"GetServerModsDescription", &GetServerModsDescription},
};

}  // namespace

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::ListingMethods() { return kListingMethods; }
