// TheNet's hosting and joining: starting a hosted game or a connection, the answer to a join that
// waits on the scripts, the loading steps, opening and closing the game to newcomers, and the
// dedicated-server child processes of a hosted cluster.
#include <cstdint>
#include <string>
#include <vector>

#include "networklib/web/accountclient.h"
#include "networklib/thenet/networkluaproxy_methods.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "systemlib/modworkshop.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "transport/netid.h"

namespace {

// TheNet's methods reach the process's manager, which Install required.
cNetworkManager& Net() { return *cNetworkManager::Get(); }

// A GUID given as decimal text (or a number) at the index; unassigned for anything else.
RakNet::RakNetGUID OptGuid(lua_State* L, int index) {
    RakNet::RakNetGUID guid;
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) guid.FromString(lua_tostring(L, index));
    return guid;
}

// A text at the index when it is a string or a number; else empty.
const char* OptLooseText(lua_State* L, int index) {
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, index) : "";
}

}  // namespace

namespace thenet {

// StartServer(online?, slot?, settings?) -> started
int StartServer(NetworkLuaProxy& self, lua_State* L) {
    const bool online = luaL_optboolean(L, 1, 1) != 0;
    const bool hasSlot = !lua_isnoneornil(L, 2);
    cNetworkManager& net = Net();
    uint32_t slot = 0;
    bool legacyPath = false;
    if (hasSlot) {
        slot = static_cast<uint32_t>(luaL_checkinteger(L, 2));
        lua_getfield(L, 3, "privacy_type");
        const lua_Integer privacy = luaL_checkinteger(L, -1);
        lua_getglobal(L, "PRIVACY_TYPE");
        lua_getfield(L, -1, "FRIENDS");
        const lua_Integer friends = luaL_checkinteger(L, -1);
        lua_pop(L, 3);
        // The dedicated server's save folder is always its shard's: it reads no session path option.
        if (!IsDedicatedServer()) {
            lua_getfield(L, 3, "use_legacy_session_path");
            legacyPath = luaL_optboolean(L, -1, 0) != 0;
            lua_pop(L, 1);
        }
        net.SetFriendsOnly(privacy == friends);
        net.SetClusterSlot(slot);
    }
    net.SetOnlineMode(online);
    const bool started = net.StartServer();
    // Without a slot the world lives in the cluster selected before (the manager falls back to
    // its first cluster when none was): a save path of another slot would never find it again.
    if (!hasSlot) slot = net.GetClusterSlot();
    if (started && !legacyPath) {
        // A dedicated server always saves in its own shard folder.
        if (!IsDedicatedServer())
            PersistentStorage::SetSavePathOverride(PersistentStorage::GetClusterPath(slot, true, false) +
                                                   "/Master/save/");
        net.SetRunningClusterName(PersistentStorage::GetClusterPath(slot, false, false));
    }
    lua_pushboolean(L, started);
    return 1;
}

// StartClient(address, port?, guid?, password?, netid?) -> started
int StartClient(NetworkLuaProxy& self, lua_State* L) {
    const char* address = luaL_checkstring(L, 1);
    if (lua_isnoneornil(L, 2)) {
        lua_pushboolean(L, Net().StartClient(false, address));
        return 1;
    }
    const lua_Integer port = luaL_checkinteger(L, 2);
    const char* password = luaL_optstring(L, 4, "");
    const RakNet::RakNetGUID guid = OptGuid(L, 3);
    NetID netId;
    if (!lua_isnoneornil(L, 5)) netId.FromLuaArg(L, 5);
    lua_pushboolean(L, Net().InitClientConnection(false, address, static_cast<uint16_t>(port), guid, password, netId));
    return 1;
}

// StartCloudServerRequestProcess(a, b, c?, ignored, e?, f?, flagA?, flagB?)
int StartCloudServerRequestProcess(NetworkLuaProxy& self, lua_State* L) {
    const char* first = luaL_checkstring(L, 1);
    const char* second = luaL_checkstring(L, 2);
    const char* third = luaL_optstring(L, 3, "");
    const char* fifth = luaL_optstring(L, 5, "");
    const char* sixth = luaL_optstring(L, 6, "");
    const bool flagA = luaL_optboolean(L, 7, 0) != 0;
    const bool flagB = luaL_optboolean(L, 8, 0) != 0;
    Net().StartCloudServerRequestProcess({first, second, third, "en", fifth, "", sixth}, flagA, flagB);
    return 0;
}

// GetCloudServerRequestState() -> state
int GetCloudServerRequestState(NetworkLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Net().GetCloudServerRequestState());
    return 1;
}

// CancelCloudServerRequest()
int CancelCloudServerRequest(NetworkLuaProxy& self, lua_State* L) {
    Net().CancelCloudServerRequest();
    return 0;
}

// JoinServerResponse(cancel, guid?, password?) -> joining
int JoinServerResponse(NetworkLuaProxy& self, lua_State* L) {
    const bool cancel = luaL_checkboolean(L, 1) != 0;
    const RakNet::RakNetGUID guid = OptGuid(L, 2);
    lua_pushboolean(L, Net().OnJoinServerResponse(cancel, guid, OptLooseText(L, 3)));
    return 1;
}

// HasPendingConnection() -> bool
int HasPendingConnection(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Net().HasPendingConnection());
    return 1;
}

// Disconnect(reset)
int Disconnect(NetworkLuaProxy& self, lua_State* L) {
    Net().ShutdownNetwork(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// DoneLoadingMap()
int DoneLoadingMap(NetworkLuaProxy& self, lua_State* L) {
    Net().DoneLoadingMap();
    return 0;
}

// SetCloudServerInitiatorUserId(id) -> its last argument
int SetCloudServerInitiatorUserId(NetworkLuaProxy& self, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    // Only the dedicated server has a cloud server's initiator; a client reads the argument only.
    if (IsDedicatedServer()) Net().SetCloudServerInitiator(id);
    return lua_gettop(L) > 0 ? 1 : 0;
}

// GetAllowIncomingConnections() -> bool
int GetAllowIncomingConnections(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Net().GetAllowIncomingConnections());
    return 1;
}

// SetAllowIncomingConnections(allow)
int SetAllowIncomingConnections(NetworkLuaProxy& self, lua_State* L) {
    Net().SetAllowIncomingConnections(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// GetAllowNewPlayersToConnect() -> bool
int GetAllowNewPlayersToConnect(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Net().GetAllowNewPlayersToConnect());
    return 1;
}

// SetAllowNewPlayersToConnect(allow)
int SetAllowNewPlayersToConnect(NetworkLuaProxy& self, lua_State* L) {
    Net().SetAllowNewPlayersToConnect(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// GenerateClusterToken()
int GenerateClusterToken(NetworkLuaProxy& self, lua_State* L) {
    GetAccountClient().RequestClusterToken("Lua Console Generated");
    return 0;
}

// ServerModsDownloadCompleted(success, message, reason)
int ServerModsDownloadCompleted(NetworkLuaProxy& self, lua_State* L) {
    const bool success = luaL_checkboolean(L, 1) != 0;
    const char* message = luaL_checkstring(L, 2);
    const char* reason = luaL_checkstring(L, 3);
    Net().ServerModsDownloadCompleted(success, message, reason);
    return 0;
}

// NotifyLoadingState(state, text)
int NotifyLoadingState(NetworkLuaProxy& self, lua_State* L) {
    const lua_Integer state = luaL_checkinteger(L, 1);
    const char* text = luaL_checkstring(L, 2);
    // No host message comes with a script's call: a client keeps its session identifier.
    Net().NotifyLoadingState(static_cast<int32_t>(state), text, nullptr);
    return 0;
}

// IsOnlineMode() -> bool
int IsOnlineMode(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Net().IsOnlineMode());
    return 1;
}

// NotifyAuthenticationFailure()
int NotifyAuthenticationFailure(NetworkLuaProxy& self, lua_State* L) {
    Net().CancelPendingConnection();
    return 0;
}

// StopBroadcastingServer()
int StopBroadcastingServer(NetworkLuaProxy& self, lua_State* L) {
    Net().StopBroadcastingServer();
    return 0;
}

// SetDeferredServerShutdownRequested()
int SetDeferredServerShutdownRequested(NetworkLuaProxy& self, lua_State* L) {
    Net().SetDeferredServerShutdownRequested();
    return 0;
}

// GetDeferredServerShutdownRequested() -> bool
int GetDeferredServerShutdownRequested(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Net().GetDeferredServerShutdownRequested());
    return 1;
}

// The server's mod download; a client has none, and its calls do nothing.

// BeginServerModSetup(...)
int BeginServerModSetup(NetworkLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = GetModWorkshop();
    if (!IsDedicatedServer() || !workshop) return 0;
    workshop->SetModVersionQuery([](const std::string& modFolder, const std::string& key) {
        Simulation* simulation = cNetworkManager::Get() ? cNetworkManager::Get()->GetSimulation() : nullptr;
        return simulation ? simulation->GetModVersion(modFolder, key) : std::string();
    });
    return 0;
}

// ServerModSetup(mod) on the server; anything on a client
int ServerModSetup(NetworkLuaProxy& self, lua_State* L) {
    if (!IsDedicatedServer()) return 0;
    const char* mod = luaL_checkstring(L, 1);
    if (ModWorkshopFacade* workshop = GetModWorkshop()) workshop->ServerModSetup(mod);
    return 0;
}

// ServerModCollectionSetup(collection) on the server; anything on a client
int ServerModCollectionSetup(NetworkLuaProxy& self, lua_State* L) {
    if (!IsDedicatedServer()) return 0;
    const char* collection = luaL_checkstring(L, 1);
    if (ModWorkshopFacade* workshop = GetModWorkshop()) workshop->ServerModCollectionSetup(collection);
    return 0;
}

// DownloadServerMods()
int DownloadServerMods(NetworkLuaProxy& self, lua_State* L) {
    ModWorkshopFacade* workshop = GetModWorkshop();
    if (IsDedicatedServer() && workshop) workshop->DownloadServerMods();
    return 0;
}

// GetChildProcessStatus() -> status
int GetChildProcessStatus(NetworkLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Net().GetChildProcessStatus());
    return 1;
}

// GetChildProcessError() -> bool
int GetChildProcessError(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Net().GetChildProcessError());
    return 1;
}

// AllowConnections()
int AllowConnections(NetworkLuaProxy& self, lua_State* L) {
    Net().AllowConnections();
    return 0;
}

// GetCloudServerId() -> id
int GetCloudServerId(NetworkLuaProxy& self, lua_State* L) {
    const std::string& id = Net().GetCloudServerId();
    lua_pushlstring(L, id.data(), id.size());
    return 1;
}

}  // namespace thenet
