/*
 * Gives the scripts the global TheNet, whose methods check their Lua arguments and pass them to
 * the network manager. Each bound function returns the number of results it pushed. Methods joins
 * the table here with those of the other method groups, and Install registers the class and
 * creates the object. In the other direction, the object listens for three of the manager's events
 * and calls a global Lua function for each. The manager must exist before the object is made, and
 * the object's destruction resets the manager's roles.
 */
#include "networklib/networkluaproxy.h"

#include <algorithm>
#include <string>
#include <vector>

#include "networklib/networklog.h"
#include "networklib/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "transport/netid.h"
#include "util/stringutil.h"

namespace {

// TheNet's methods reach the process's manager, which Install required.
cNetworkManager& Net() { return *cNetworkManager::Get(); }

// A GUID given as decimal text (or a number) at the index; unassigned for anything else.
RakNet::RakNetGUID OptGuid(lua_State* L, int index) {
    RakNet::RakNetGUID guid;
    // A missing argument has a type of its own (LUA_TNONE), so it fails both tests and the GUID
    // stays unassigned, as with nil or a table.
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) guid.FromString(lua_tostring(L, index));
    return guid;
}

// A text at the index when it is a string or a number; else empty.
const char* OptLooseText(lua_State* L, int index) {
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, index) : "";
}

// StartServer(online?, slot?, settings?) -> started
int StartServer(NetworkLuaProxy& self, lua_State* L) {
    const bool online = luaL_optboolean(L, 1, 1) != 0;
    const bool hasSlot = !lua_isnoneornil(L, 2);
    cNetworkManager& net = Net();
    // Without a slot argument the manager's current slot stands, and it is still needed below for
    // the save path.
    uint32_t slot = net.GetClusterSlot();
    bool legacyPath = false;
    if (hasSlot) {
        slot = static_cast<uint32_t>(luaL_checkinteger(L, 2));
        // Once a slot is given, the settings table is needed too. Four values are pushed from here
        // on: privacy_type, the PRIVACY_TYPE table, its FRIENDS entry and use_legacy_session_path.
        // The single pop of 4 removes them all, so another push needs a higher count.
        lua_getfield(L, 3, "privacy_type");
        const lua_Integer privacy = luaL_checkinteger(L, -1);
        lua_getglobal(L, "PRIVACY_TYPE");
        lua_getfield(L, -1, "FRIENDS");
        const lua_Integer friends = luaL_checkinteger(L, -1);
        // The dedicated server's save folder is its shard's: it takes no session path option.
        lua_getfield(L, 3, "use_legacy_session_path");
        legacyPath = !IsDedicatedServer() && luaL_optboolean(L, -1, 0) != 0;
        lua_pop(L, 4);
        // The manager is changed only after the settings have been read, so a privacy_type that is
        // not a number raises its Lua error before the slot or the friends setting is touched.
        net.SetFriendsOnly(privacy == friends);
        net.SetClusterSlot(slot);
    }
    // Slot, privacy and online mode are all set before the start, so that the server starts with
    // them.
    net.SetOnlineMode(online);
    const bool started = net.StartServer();
    // A failed start leaves the save path and the running cluster name as they were. On a
    // dedicated server, or with the legacy path chosen, they are left alone even when the start
    // succeeds.
    if (started && !legacyPath && !IsDedicatedServer()) {
        PersistentStorage::SetSavePathOverride(PersistentStorage::GetClusterPath(slot, true, false) + "/Master/save/");
        net.SetRunningClusterName(PersistentStorage::GetClusterPath(slot, false, false));
    }
    lua_pushboolean(L, started);
    return 1;
}

// StartClient(address, port?, guid?, password?, netid?) -> started
int StartClient(NetworkLuaProxy& self, lua_State* L) {
    const char* address = luaL_checkstring(L, 1);
    // The port decides the route: without one the address alone is passed on, and a GUID, password
    // or NetID given after a nil port is ignored.
    if (lua_isnoneornil(L, 2)) {
        lua_pushboolean(L, Net().StartClient(false, address));
        return 1;
    }
    const double port = luaL_checknumber(L, 2);
    const RakNet::RakNetGUID guid = OptGuid(L, 3);
    const char* password = luaL_optstring(L, 4, "");
    NetID netId;
    if (!lua_isnoneornil(L, 5)) netId.FromLuaArg(L, 5);
    lua_pushboolean(L, Net().InitClientConnection(false, address, static_cast<uint16_t>(port), guid, password, netId));
    return 1;
}

// JoinServerResponse(cancel, guid?, password?) -> joining
int JoinServerResponse(NetworkLuaProxy& self, lua_State* L) {
    const bool cancel = luaL_checkboolean(L, 1) != 0;
    const RakNet::RakNetGUID guid = OptGuid(L, 2);
    // The password is read loosely: a number is taken as its text, and a value of another type
    // counts as empty instead of raising an error.
    lua_pushboolean(L, Net().OnJoinServerResponse(cancel, guid, OptLooseText(L, 3)));
    return 1;
}

// HasPendingConnection() -> bool
int HasPendingConnection(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Net().HasPendingConnection());
    return 1;
}

// NotifyAuthenticationFailure()
int NotifyAuthenticationFailure(NetworkLuaProxy& self, lua_State* L) {
    // Reporting the failure amounts to dropping the connection that is still pending; the script
    // gets no result back.
    Net().CancelPendingConnection();
    return 0;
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

// BeginSession(identifier?)
int BeginSession(NetworkLuaProxy& self, lua_State* L) {
    Net().BeginSession(luaL_optstring(L, 1, ""));
    return 0;
}

// NotifyLoadingState(state, text)
int NotifyLoadingState(NetworkLuaProxy& self, lua_State* L) {
    // Both arguments are checked before the manager is called, so a wrong type raises a Lua error
    // and no state is reported.
    const lua_Integer state = luaL_checkinteger(L, 1);
    const char* text = luaL_checkstring(L, 2);
    Net().NotifyLoadingState(static_cast<int32_t>(state), text, nullptr);
    return 0;
}

// ServerModsDownloadCompleted(success, message, reason)
int ServerModsDownloadCompleted(NetworkLuaProxy& self, lua_State* L) {
    const bool success = luaL_checkboolean(L, 1) != 0;
    // Message and reason are required even on success: leaving one out or passing nil raises a Lua
    // error, and the manager is not told of the completion.
    const char* message = luaL_checkstring(L, 2);
    const char* reason = luaL_checkstring(L, 3);
    Net().ServerModsDownloadCompleted(success, message, reason);
    return 0;
}

// BeginServerModSetup(...), ServerModSetup(...), ServerModCollectionSetup(...), DownloadServerMods(...)
int DoNothing(NetworkLuaProxy& self, lua_State* L) { return 0; }

// AllowConnections()
int AllowConnections(NetworkLuaProxy& self, lua_State* L) {
    Net().AllowConnections();
    return 0;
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

// IsOnlineMode() -> bool
int IsOnlineMode(NetworkLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Net().IsOnlineMode());
    return 1;
}

// The order of the entries here does not decide the final order, since Methods sorts the joined
// list by TablePosition. The four entries bound to DoNothing let scripts call those names without
// an error; their arguments are ignored and no result is returned.
constexpr NetworkLuaProxy::Method kMethods[] = {
    {"StartServer", &StartServer},
    {"StartClient", &StartClient},
    {"JoinServerResponse", &JoinServerResponse},
    {"HasPendingConnection", &HasPendingConnection},
    {"Disconnect", &Disconnect},
    {"DoneLoadingMap", &DoneLoadingMap},
    {"BeginSession", &BeginSession},
    {"ServerModsDownloadCompleted", &ServerModsDownloadCompleted},
    {"NotifyLoadingState", &NotifyLoadingState},
    {"IsOnlineMode", &IsOnlineMode},
    {"NotifyAuthenticationFailure", &NotifyAuthenticationFailure},
    {"BeginServerModSetup", &DoNothing},
    {"ServerModSetup", &DoNothing},
    {"ServerModCollectionSetup", &DoNothing},
    {"DownloadServerMods", &DoNothing},
    {"GetAllowIncomingConnections", &GetAllowIncomingConnections},
    {"SetAllowIncomingConnections", &SetAllowIncomingConnections},
    {"GetAllowNewPlayersToConnect", &GetAllowNewPlayersToConnect},
    {"SetAllowNewPlayersToConnect", &SetAllowNewPlayersToConnect},
    {"AllowConnections", &AllowConnections},
};

}  // namespace

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::Methods() {
    // The binder keeps the address of each entry: one table for the life of the process.
    static const std::vector<Method> all = [] {
        std::vector<Method> methods(std::begin(kMethods), std::end(kMethods));
        // The groups are appended after the table above, and this order matters only between names
        // that get the same position: the stable sort keeps them as they were gathered.
        for (std::span<const Method> part : {SessionMethods(), SnapshotMethods(), RPCMethods(), StateMethods()})
            methods.insert(methods.end(), part.begin(), part.end());
        std::stable_sort(methods.begin(), methods.end(), [](const Method& a, const Method& b) {
            return TablePosition(a.name) < TablePosition(b.name);
        });
        return methods;
    }();
    // The span points into the static vector, which must not change after it is built, or the
    // entry addresses the binder keeps would dangle.
    return all;
}

// Call it once the network manager exists, as the constructor asserts. The object is made with new
// and handed to the script state, and nothing here deletes it.
void NetworkLuaProxy::Install(Simulation* sim) {
    lua_State* L = sim->GetLuaState();
    LuaBinder<NetworkLuaProxy>::Register(L, false);
    LuaBinder<NetworkLuaProxy>::Push(L, new NetworkLuaProxy(sim));
    lua_setglobal(L, "TheNet");
}

NetworkLuaProxy::NetworkLuaProxy(Simulation* sim) : mSimulation(sim) {
    ORVU_ASSERT(cNetworkManager::Get() && "Network manager not yet instantiated!");
    // Without a dispatcher the object still serves method calls, but no events reach the scripts.
    // A further event needs both a listener here and a case in HandleEvent.
    if (cEventDispatcher* dispatcher = sim->GetGame().GetEventDispatcher()) {
        dispatcher->AddListener(this, cNetworkManager::kEventNetworkDisconnect);
        dispatcher->AddListener(this, cNetworkManager::kEventPlayerLeft);
        dispatcher->AddListener(this, cNetworkManager::kEventPopupDialog);
    }
}

NetworkLuaProxy::~NetworkLuaProxy() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "~NetworkLuaProxy()");
    // The manager is looked up again and tested for null because it may be gone by the time the
    // script state lets go of this object.
    if (cNetworkManager* net = cNetworkManager::Get()) net->ResetRoles();
}

bool NetworkLuaProxy::HandleEvent(const cEvent& event) {
    lua_State* L = mSimulation->GetLuaState();
    // With no script state there is nothing to call, and the event is answered just as a delivered
    // one is.
    if (!L) return true;
    switch (event.type) {
        case cNetworkManager::kEventNetworkDisconnect:
            lua_getglobal(L, "OnNetworkDisconnect");
            lua_pushstring(L, event.mText.c_str());
            lua_pushboolean(L, event.mReset);
            lua_pushboolean(L, event.mKeep);
            // Nil takes the place of missing details so that four arguments are on the stack in
            // either case, as the call below states. The count has to match the pushes after the
            // function.
            if (event.mHasDetails)
                lua_pushstring(L, event.mDetails.c_str());
            else
                lua_pushnil(L);
            mSimulation->CallLua(4, 0);
            break;
        case cNetworkManager::kEventPlayerLeft:
            lua_getglobal(L, "OnPlayerLeave");
            // The cast makes the number unsigned: the 32 bits of -1 would reach the script as
            // 4294967295.
            lua_pushnumber(L, static_cast<uint32_t>(event.mValue));
            lua_pushboolean(L, event.mLeftCleanly);
            mSimulation->CallLua(2, 0);
            break;
        case cNetworkManager::kEventPopupDialog:
            lua_getglobal(L, "OnPushPopupDialog");
            lua_pushstring(L, event.mText.c_str());
            mSimulation->CallLua(1, 0);
            break;
        default:
            break;
    }
    return true;
}
