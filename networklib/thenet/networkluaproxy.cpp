/*
 * Builds the script-visible method table, creates the object behind the global TheNet and passes
 * network events on to global script functions. Methods() joins the local table with eight tables
 * supplied by other parts of the class and orders the result once. Install() registers the class,
 * then pushes a new proxy and names it, so the network manager has to exist before it runs. The
 * constructor subscribes to three kinds of event, which HandleEvent() later turns into script
 * calls on the simulation's Lua state. When the object goes, it resets the manager's roles if
 * there still is a manager.
 */
#include "networklib/thenet/networkluaproxy.h"

#include <algorithm>
#include <string>
#include <vector>

#include "networklib/networklog.h"
#include "networklib/thenet/networkluaproxy_methods.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "transport/netid.h"
#include "util/stringutil.h"

namespace {

// BeginSession(identifier?)
int BeginSession(NetworkLuaProxy& self, lua_State* L) {
    // A missing or nil argument becomes an empty identifier. A value that is neither string nor
    // number raises a Lua error here, before the manager is called.
    cNetworkManager::Get()->BeginSession(luaL_optstring(L, 1, ""));
    return 0;
}

using namespace thenet;

// In the order of TheNet's documented index.
constexpr NetworkLuaProxy::Method kMethods[] = {
    {"StartServer", &StartServer},
    {"StartClient", &StartClient},
    {"StartCloudServerRequestProcess", &StartCloudServerRequestProcess},
    {"GetCloudServerRequestState", &GetCloudServerRequestState},
    {"CancelCloudServerRequest", &CancelCloudServerRequest},
    {"JoinServerResponse", &JoinServerResponse},
    {"HasPendingConnection", &HasPendingConnection},
    {"Disconnect", &Disconnect},
    {"GetAutosaverEnabled", &GetAutosaverEnabled},
    {"DoneLoadingMap", &DoneLoadingMap},
    {"BeginSession", &BeginSession},
    {"GetDefaultServerIntention", &GetDefaultServerIntention},
    {"SetDefaultServerIntention", &SetDefaultServerIntention},
    {"SetServerPlaystyle", &SetServerPlaystyle},
    {"GetDefaultServerName", &GetDefaultServerName},
    {"SetDefaultServerName", &SetDefaultServerName},
    {"GetDefaultGameMode", &GetDefaultGameMode},
    {"SetDefaultGameMode", &SetDefaultGameMode},
    {"GetDefaultServerDescription", &GetDefaultServerDescription},
    {"SetDefaultServerDescription", &SetDefaultServerDescription},
    {"GetDefaultServerLanguage", &GetDefaultServerLanguage},
    {"SetDefaultServerLanguage", &SetDefaultServerLanguage},
    {"GetDefaultServerPassword", &GetDefaultServerPassword},
    {"SetDefaultServerPassword", &SetDefaultServerPassword},
    {"SetServerPassword", &SetServerPassword},
    {"GetDefaultMaxPlayers", &GetDefaultMaxPlayers},
    {"SetDefaultMaxPlayers", &SetDefaultMaxPlayers},
    {"GetDefaultPvpSetting", &GetDefaultPvpSetting},
    {"SetDefaultPvpSetting", &SetDefaultPvpSetting},
    {"GetDefaultEncodeUserPath", &GetDefaultEncodeUserPath},
    {"GetDefaultClanID", &GetDefaultClanID},
    {"GetDefaultClanOnly", &GetDefaultClanOnly},
    {"GetDefaultClanAdmins", &GetDefaultClanAdmins},
    {"SetDefaultClanInfo", &SetDefaultClanInfo},
    {"IsClanIDValid", &IsClanIDValid},
    {"SetCloudServerInitiatorUserId", &SetCloudServerInitiatorUserId},
    {"GetDefaultFriendsOnlyServer", &GetDefaultFriendsOnlyServer},
    {"SetDefaultFriendsOnlyServer", &SetDefaultFriendsOnlyServer},
    {"GetDefaultLANOnlyServer", &GetDefaultLANOnlyServer},
    {"SetDefaultLANOnlyServer", &SetDefaultLANOnlyServer},
    {"GetDefaultVoteEnabled", &GetDefaultVoteEnabled},
    {"SetServerTags", &SetServerTags},
    {"GetSessionIdentifier", &GetSessionIdentifier},
    {"GetAllowIncomingConnections", &GetAllowIncomingConnections},
    {"SetAllowIncomingConnections", &SetAllowIncomingConnections},
    {"GetAllowNewPlayersToConnect", &GetAllowNewPlayersToConnect},
    {"SetAllowNewPlayersToConnect", &SetAllowNewPlayersToConnect},
    {"SetGameData", &SetGameData},
    {"SetWorldGenData", &SetWorldGenData},
    {"SetSeason", &SetSeason},
    {"GetClientTableForUser", &GetClientTableForUser},
    {"GetClientTable", &GetClientTable},
    {"GetClientMetricsForUser", &GetClientMetricsForUser},
    {"GetNetIdForUser", &GetNetIdForUser},
    {"GetUserID", &GetUserID},
    {"GenerateClusterToken", &GenerateClusterToken},
    {"ServerModsDownloadCompleted", &ServerModsDownloadCompleted},
    {"NotifyLoadingState", &NotifyLoadingState},
    {"HasCachedUserID", &HasCachedUserID},
    {"IsOnlineMode", &IsOnlineMode},
    {"NotifyAuthenticationFailure", &NotifyAuthenticationFailure},
    {"StopBroadcastingServer", &StopBroadcastingServer},
    {"SetDeferredServerShutdownRequested", &SetDeferredServerShutdownRequested},
    {"GetDeferredServerShutdownRequested", &GetDeferredServerShutdownRequested},
    {"BeginServerModSetup", &BeginServerModSetup},
    {"ServerModSetup", &ServerModSetup},
    {"ServerModCollectionSetup", &ServerModCollectionSetup},
    {"DownloadServerMods", &DownloadServerMods},
    {"GetLocalUserName", &GetLocalUserName},
    {"GetChildProcessStatus", &GetChildProcessStatus},
    {"GetChildProcessError", &GetChildProcessError},
    {"AllowConnections", &AllowConnections},
    {"GetCloudServerId", &GetCloudServerId},
    {"IsConsecutiveMatchForPlayer", &IsConsecutiveMatchForPlayer},
};

}  // namespace

// The table is built on the first call and the same entries are handed out afterwards. A method
// added to any of the parts appears here by itself, but its place comes from TablePosition(), not
// from where it stands in its part.
std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::Methods() {
    // The binder keeps the address of each entry: one table for the life of the process.
    static const std::vector<Method> all = [] {
        // Copies the entries, so sorting leaves the constant arrays as they are.
        std::vector<Method> methods(std::begin(kMethods), std::end(kMethods));
        // Growing the vector may move its entries, which does no harm here: nobody can hold an
        // address until the initializer has returned.
        for (std::span<const Method> part : {SessionMethods(), SnapshotMethods(), RPCMethods(), StateMethods(),
                                                   AdminMethods(), ListingMethods(), ChatMethods(), SocialMethods()})
            methods.insert(methods.end(), part.begin(), part.end());
        // The sort must be stable because names outside the binding table share the last place.
        // Two such names, one from kMethods and one from ChatMethods(), keep the joined order,
        // with the kMethods one first.
        std::stable_sort(methods.begin(), methods.end(), [](const Method& a, const Method& b) {
            return TablePosition(a.name) < TablePosition(b.name);
        });
        return methods;
    }();
    // The span only points into the vector. It stays valid because the vector is static and const,
    // so nothing can add to it and move the entries.
    return all;
}

void NetworkLuaProxy::Install(Simulation* sim) {
    lua_State* L = sim->GetLuaState();
    // The class is registered before the first object of it is pushed.
    LuaBinder<NetworkLuaProxy>::Register(L, false);
    // No pointer to the proxy is kept here: from now on it is reached through the script value.
    LuaBinder<NetworkLuaProxy>::Push(L, new NetworkLuaProxy(sim));
    // Pops the pushed object while naming it, which leaves the Lua stack as it was.
    lua_setglobal(L, "TheNet");
}

NetworkLuaProxy::NetworkLuaProxy(Simulation* sim) : mSimulation(sim) {
    // The text is a non-null literal, so it never changes the condition and only shows up in the
    // assertion's message.
    ORVU_ASSERT(cNetworkManager::Get() && "Network manager not yet instantiated!");
    // Without a second dispatcher the object still serves method calls but is subscribed to no
    // events.
    if (cEventDispatcher* dispatcher = sim->GetGame().GetSecondEventDispatcher()) {
        // These three kinds match the cases in HandleEvent(): a new event needs both a
        // subscription here and a case there.
        dispatcher->AddListener(this, cNetworkManager::kEventNetworkDisconnect);
        dispatcher->AddListener(this, cNetworkManager::kEventPlayerLeft);
        dispatcher->AddListener(this, cNetworkManager::kEventPopupDialog);
    }
}

NetworkLuaProxy::~NetworkLuaProxy() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "~NetworkLuaProxy()");
    // The manager is looked up again, as it may be gone by the time the script state lets go of
    // this object.
    if (cNetworkManager* net = cNetworkManager::Get()) net->ResetRoles();
}

bool NetworkLuaProxy::HandleEvent(const cEvent& event) {
    lua_State* L = mSimulation->GetLuaState();
    // With no script state there is nobody to tell, so the event is dropped.
    if (!L) return true;
    switch (event.type) {
        case cNetworkManager::kEventNetworkDisconnect:
            // The function goes on the stack first and its arguments follow in order, as Lua's
            // calling convention requires.
            lua_getglobal(L, "OnNetworkDisconnect");
            lua_pushstring(L, event.mText.c_str());
            lua_pushboolean(L, event.mReset);
            lua_pushboolean(L, event.mKeep);
            // Nil keeps the argument count at four and lets the script tell absent details from an
            // empty text.
            if (event.mHasDetails)
                lua_pushstring(L, event.mDetails.c_str());
            else
                lua_pushnil(L);
            // Four arguments, no results: the first number must equal the values pushed after the
            // function, or the wrong stack slot would be called.
            mSimulation->CallLua(4, 0);
            break;
        case cNetworkManager::kEventPlayerLeft:
            lua_getglobal(L, "OnPlayerLeave");
            // The unsigned cast keeps the id from reaching the script as a negative number: a
            // signed -1 would arrive as 4294967295.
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
    // The result is true for handled and ignored events alike, so it does not tell the caller
    // whether a script function ran.
    return true;
}
