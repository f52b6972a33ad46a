// TheNet's methods that tell the scripts this process's part in the network game (roles, counts,
// pings, how long the server has been silent, statistics), keep the manager informed of the
// world's conditions, pause or step the server, and the platform queries whose answers the
// dedicated server fixes.
#include <cstdint>
#include <string>
#include <vector>

#include "networklib/Shard/shardmanager.h"
#include "networklib/web/accountclient.h"
#include "networklib/networklog.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/thenet/networkluaproxy_methods.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luaruntime.h"
#include "simlib/scriptglobals.h"
#include "simlib/simulation.h"
#include "simlib/webservices.h"
#include "systemlib/inifile.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"
#include "transport/netid.h"
#include "transport/rakpeer.h"
#include "transport/statistics.h"

namespace {

cNetworkManager& Net() { return *cNetworkManager::Get(); }

int PushBool(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// GetIsServer() -> bool (also GetIsMasterSimulation)
int GetIsServer(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Net().IsServer()); }

// GetIsClient() -> bool
int GetIsClient(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Net().IsClient()); }

// GetIsHosting() -> bool
int GetIsHosting(NetworkLuaProxy&, lua_State* L) {
    // A client hosts a cluster only through its master world's child process.
    return PushBool(L, IsDedicatedServer() || Net().GetMasterProcess() != nullptr);
}

// GetIsServerOwner() -> bool
int GetIsServerOwner(NetworkLuaProxy&, lua_State* L) { return PushBool(L, Net().GetIsServerOwner()); }

// IsDedicated() -> bool
int IsDedicated(NetworkLuaProxy&, lua_State* L) { return PushBool(L, IsDedicatedServer()); }

// IsDedicatedOfflineCluster() -> bool: a dedicated server's cluster runs offline
int IsDedicatedOfflineCluster(NetworkLuaProxy&, lua_State* L) {
    return PushBool(L, GetAccountClient().IsOfflineCluster());
}

// GetNetUpdates() -> count
int GetNetUpdates(NetworkLuaProxy&, lua_State* L) {
    lua_pushnumber(L, Net().GetNetworkUpdateCount());
    return 1;
}

// GetPlayerCount() -> count
int GetPlayerCount(NetworkLuaProxy&, lua_State* L) {
    const int32_t count = Net().GetPlayerCount();
    lua_pushnumber(L, count > 0 ? count : 0);
    return 1;
}

// The peer and the host's GUID while this process is in a network game; null peer otherwise.
RakNet::RakPeer* HostPeer() {
    cNetworkManager& net = Net();
    if (!net.IsInNetworkGame()) return nullptr;
    return net.GetPeer();
}

// GetPing() -> milliseconds
int GetPing(NetworkLuaProxy&, lua_State* L) {
    // A host without a connection to ping (the server itself) answers 0, as without a peer.
    const int32_t ping = HostPeer() ? Net().GetPing() : 0;
    lua_pushnumber(L, ping > 0 ? ping : 0);
    return 1;
}

// GetAveragePing() -> milliseconds
int GetAveragePing(NetworkLuaProxy&, lua_State* L) {
    RakNet::RakPeer* peer = HostPeer();
    const RakNet::RakNetGUID host = Net().GetServerGUID();
    const int ping = peer && host.IsAssigned() ? peer->GetAveragePing(host) : 0;
    lua_pushnumber(L, ping > 0 ? ping : 0);
    return 1;
}

// GetTimeSinceServerHeard() -> seconds, limit | nothing: on a client that joins or plays on a
// server, how long nothing has come from it and the silence at which the connection gives up on it
// (0: the step in progress waits on something else)
int GetTimeSinceServerHeard(NetworkLuaProxy&, lua_State* L) {
    double seconds = 0.0, limit = 0.0;
    if (!Net().GetServerSilence(seconds, limit)) return 0;
    lua_pushnumber(L, seconds);
    lua_pushnumber(L, limit);
    return 2;
}

// GetConnectionTimeout() -> seconds: the silence after which a connection is given up
int GetConnectionTimeout(NetworkLuaProxy&, lua_State* L) {
    lua_pushnumber(L, Net().GetConnectionTimeout() / 1000.0);
    return 1;
}

// GetNetworkStatistics() -> {msgs_sent, msgs_resent, ..., ping, avg_ping}; empty on the server
int GetNetworkStatistics(NetworkLuaProxy&, lua_State* L) {
    lua_newtable(L);
    RakNet::RakPeer* peer = HostPeer();
    if (!peer || Net().IsServer()) return 1;
    const RakNet::RakNetGUID host = Net().GetServerGUID();
    RakNet::RakNetStatistics stats;
    if (!host.IsAssigned() || !peer->GetStatistics(peer->GetSystemAddressFromGuid(host), &stats)) return 1;
    using namespace RakNet;
    const auto total = [&](RNSPerSecondMetrics m) { return static_cast<double>(stats.runningTotal[m]); };
    const auto last = [&](RNSPerSecondMetrics m) { return static_cast<double>(stats.valueOverLastSecond[m]); };
    const auto field = [&](const char* name, double value) {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, name);
    };
    field("msgs_sent", total(USER_MESSAGE_BYTES_SENT) + total(USER_MESSAGE_BYTES_RESENT));
    field("msgs_resent", total(USER_MESSAGE_BYTES_RESENT));
    field("msgs_sent_lastsec", last(USER_MESSAGE_BYTES_SENT) + last(USER_MESSAGE_BYTES_RESENT));
    field("msgs_resent_lastsec", last(USER_MESSAGE_BYTES_RESENT));
    field("msgs_ignored", total(USER_MESSAGE_BYTES_RECEIVED_IGNORED));
    field("msgs_ignored_lastsec", last(USER_MESSAGE_BYTES_RECEIVED_IGNORED));
    field("ping", peer->GetLastPing(host));
    field("avg_ping", peer->GetAveragePing(host));
    return 1;
}

// PrintNetwork()
int PrintNetwork(NetworkLuaProxy&, lua_State* L) {
    Net().PrintNetwork();
    return 0;
}

// ToggleLANDebugging()
int ToggleLANDebugging(NetworkLuaProxy&, lua_State* L) {
    const bool on = Net().ToggleLANDebugging();
    NET_LOG("ToggleLANDebugging is now %d", on ? 1 : 0);
    return 0;
}

// SetIsClientInWorld(userId, inWorld)
int SetIsClientInWorld(NetworkLuaProxy&, lua_State* L) {
    const char* userId = luaL_checkstring(L, 1);
    const bool inWorld = luaL_checkboolean(L, 2) != 0;
    Net().SetIsClientInWorld(userId, inWorld);
    return 0;
}

// SetIsWorldResetting(on)
int SetIsWorldResetting(NetworkLuaProxy&, lua_State* L) {
    Net().SetIsWorldResetting(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// SetIsWorldSaving(on)
int SetIsWorldSaving(NetworkLuaProxy&, lua_State* L) {
    Net().SetIsWorldSaving(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// SetIsMatchStarting(on)
int SetIsMatchStarting(NetworkLuaProxy&, lua_State* L) {
    Net().SetIsMatchStarting(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// Whether the world may be paused or stepped from this process's scripts. The dedicated server
// has no user of its own: an admin anywhere in the cluster speaks for it; a client must be an
// admin itself.
bool LocalUserMayPause() {
    if (IsDedicatedServer()) return Net().GetShardManager().IsAdminPresent();
    return thenet::IsUserAdmin(GetAccountClient().GetUserID());
}

// SetServerPaused(paused, reason?)
int SetServerPaused(NetworkLuaProxy&, lua_State* L) {
    if (!LocalUserMayPause()) return 0;
    const bool paused = luaL_checkboolean(L, 1) != 0;
    if (lua_isnoneornil(L, 2)) {
        Net().SendServerPaused(paused, Net().GetLocalUserName());
    } else {
        Net().SendServerPaused(paused, luaL_checkstring(L, 2));
    }
    return 0;
}

// SetAutopaused(on)
int SetAutopaused(NetworkLuaProxy&, lua_State* L) {
    if (!LocalUserMayPause()) return 0;
    Net().SendAutopaused(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// AdvanceFrame()
int AdvanceFrame(NetworkLuaProxy&, lua_State* L) {
    if (LocalUserMayPause()) Net().BroadcastFrameAdvance();
    return 0;
}

// IsServerPaused(ignoreAutomatic?) -> bool
int IsServerPaused(NetworkLuaProxy& self, lua_State* L) {
    const bool ignoreAutomatic = luaL_optboolean(L, 1, 0) != 0;
    const Simulation& sim = *self.GetSimulation();
    bool paused = sim.IsServerPaused() || (!ignoreAutomatic && (sim.IsAutoPaused() || sim.IsNetworkHold()));
    if (sim.IsFrameAdvancePending()) paused = false;
    return PushBool(L, paused);
}

// IsNetOverlayEnabled() -> bool
int IsNetOverlayEnabled(NetworkLuaProxy&, lua_State* L) {
    // No store overlay exists on this platform.
    return PushBool(L, false);
}

// The store's community page at the path, in the browser (no overlay exists to show it in).
bool VisitCommunityPage(const std::string& path) {
    const std::string url = GetWebServiceSettings().communityURL + path;
    return VisitURL(url.c_str(), false) != 0;
}

// ViewNetProfile(netId) -> opened
int ViewNetProfile(NetworkLuaProxy&, lua_State* L) {
    NetID id;
    if (!id.FromLuaArg(L, 1) || id.GetKind() != NetID::STEAM) return PushBool(L, false);
    // A store id's account type sits in bits 52-55: a person's page or a group's.
    const uint64_t storeId = id.GetSteamID();
    const char* segment = nullptr;
    switch ((storeId >> 52) & 0xF) {
        case 1: segment = "profiles"; break;
        case 7: segment = "gid"; break;
        default: return PushBool(L, false);
    }
    return PushBool(L, VisitCommunityPage(std::string("/") + segment + "/" + std::to_string(storeId)));
}

// ViewNetFriends() -> opened
int ViewNetFriends(NetworkLuaProxy&, lua_State* L) {
    StoreUser* user = GetStoreUser();
    const uint64_t own = user ? user->GetUserId() : 0;
    if (own == 0) return PushBool(L, false);
    return PushBool(L, VisitCommunityPage("/profiles/" + std::to_string(own) + "/friends/"));
}

// GetCountryCode() -> code | nothing on the server
int GetCountryCode(NetworkLuaProxy&, lua_State* L) {
    StoreUser* user = GetStoreUser();
    if (IsDedicatedServer() || !user) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Warning] GetCountryCode requires Steam");
        return 0;
    }
    const std::string code = user->GetIPCountry();
    lua_pushlstring(L, code.data(), code.size());
    return 1;
}

// GetLanguageCode() -> language name
int GetLanguageCode(NetworkLuaProxy&, lua_State* L) {
    std::string language = "english";
    if (IsDedicatedServer()) {
        IniFileSet* inis = GetIniFileSet();
        IniFile* cluster = inis ? inis->GetClusterIni() : nullptr;
        if (const char* code = cluster ? cluster->GetValue("MISC", "language_code", nullptr) : nullptr) language = code;
    } else if (StoreUser* user = GetStoreUser()) {
        language = user->GetGameLanguage();
        if (language == "koreana") language = "korean";
    }
    lua_pushlstring(L, language.data(), language.size());
    return 1;
}

constexpr NetworkLuaProxy::Method kStateMethods[] = {
    {"GetIsServer", &GetIsServer},
    {"GetIsHosting", &GetIsHosting},
    {"GetIsClient", &GetIsClient},
    {"GetIsServerOwner", &GetIsServerOwner},
    {"GetIsMasterSimulation", &GetIsServer},
    {"GetNetUpdates", &GetNetUpdates},
    {"PrintNetwork", &PrintNetwork},
    {"GetPing", &GetPing},
    {"GetAveragePing", &GetAveragePing},
    {"GetTimeSinceServerHeard", &GetTimeSinceServerHeard},
    {"GetConnectionTimeout", &GetConnectionTimeout},
    {"IsDedicated", &IsDedicated},
    {"IsDedicatedOfflineCluster", &IsDedicatedOfflineCluster},
    {"IsNetOverlayEnabled", &IsNetOverlayEnabled},
    {"ViewNetProfile", &ViewNetProfile},
    {"ViewNetFriends", &ViewNetFriends},
    {"GetPlayerCount", &GetPlayerCount},
    {"GetCountryCode", &GetCountryCode},
    {"GetLanguageCode", &GetLanguageCode},
    {"GetNetworkStatistics", &GetNetworkStatistics},
    {"SetIsClientInWorld", &SetIsClientInWorld},
    {"SetIsWorldResetting", &SetIsWorldResetting},
    {"SetIsWorldSaving", &SetIsWorldSaving},
    {"SetIsMatchStarting", &SetIsMatchStarting},
    {"SetServerPaused", &SetServerPaused},
    {"SetAutopaused", &SetAutopaused},
    {"IsServerPaused", &IsServerPaused},
    {"AdvanceFrame", &AdvanceFrame},
    {"ToggleLANDebugging", &ToggleLANDebugging},
};

}  // namespace

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::StateMethods() { return kStateMethods; }
