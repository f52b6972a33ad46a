#pragma once
// TheNet's methods that live in their family's own file, for the binding table of
// networkluaproxy.cpp. Each takes the object and the script state whose argument 1 is the first
// argument after the object, and returns the number of results it pushed.
#include <string>

#include "networklib/thenet/networkluaproxy.h"

struct lua_State;

namespace thenet {

using Method = int(NetworkLuaProxy& self, lua_State* L);

// Hosting and joining (networkluaproxy_hosting.cpp).
Method StartServer, StartClient, StartCloudServerRequestProcess, GetCloudServerRequestState, CancelCloudServerRequest,
    JoinServerResponse, HasPendingConnection, Disconnect, DoneLoadingMap, SetCloudServerInitiatorUserId,
    GetAllowIncomingConnections, SetAllowIncomingConnections, GetAllowNewPlayersToConnect, SetAllowNewPlayersToConnect,
    GenerateClusterToken, ServerModsDownloadCompleted, NotifyLoadingState, IsOnlineMode, NotifyAuthenticationFailure,
    StopBroadcastingServer, SetDeferredServerShutdownRequested, GetDeferredServerShutdownRequested, BeginServerModSetup,
    ServerModSetup, ServerModCollectionSetup, DownloadServerMods, GetChildProcessStatus, GetChildProcessError,
    AllowConnections, GetCloudServerId;

// Server settings and defaults (networkluaproxy_settings.cpp).
Method GetAutosaverEnabled, GetDefaultServerIntention, SetDefaultServerIntention, SetServerPlaystyle,
    GetDefaultServerName, SetDefaultServerName, GetDefaultGameMode, SetDefaultGameMode, GetDefaultServerDescription,
    SetDefaultServerDescription, GetDefaultServerLanguage, SetDefaultServerLanguage, GetDefaultServerPassword,
    SetDefaultServerPassword, SetServerPassword, GetDefaultMaxPlayers, SetDefaultMaxPlayers, GetDefaultPvpSetting,
    SetDefaultPvpSetting, GetDefaultEncodeUserPath, GetDefaultClanID, GetDefaultClanOnly, GetDefaultClanAdmins,
    SetDefaultClanInfo, IsClanIDValid, GetDefaultFriendsOnlyServer, SetDefaultFriendsOnlyServer,
    GetDefaultLANOnlyServer, SetDefaultLANOnlyServer, GetDefaultVoteEnabled, SetServerTags, GetSessionIdentifier,
    SetGameData, SetWorldGenData, SetSeason;

// Client tables and user lookups (networkluaproxy_clients.cpp).
Method GetClientTableForUser, GetClientTable, GetClientMetricsForUser, GetNetIdForUser, GetUserID, HasCachedUserID,
    GetLocalUserName, IsConsecutiveMatchForPlayer;

// Whether the user is an admin: its client object's flag, else (no object here, or the dedicated
// host's own entry) its player listing of the cluster (networkluaproxy_admin.cpp).
bool IsUserAdmin(const std::string& userId);

}  // namespace thenet
