#pragma once
// The network manager: the one object that owns the game's network side. It holds the peer,
// the record of the current network game (host, listing, the users' client objects), the host's
// settings from cluster.ini and server.ini, the connection state, a client's attempt to join a
// server and the handshake that follows, and the objects that serve sessions, pings, the store
// platform and the cluster. The game object creates one, stores the process-wide pointer and
// each frame gives it the clock (SetNetworkTime), asks ShouldHoldSimulation (the dedicated
// server: ShouldPauseSimulation) for the simulation and calls Update before the simulation
// steps. The simulation reaches it as its network service (simlib/networkservice.h); the online
// services as their OnlineNetwork (installed with the process's manager); the scripts through
// TheNet (networklib/thenet/networkluaproxy.h).
//
// Without a network game the process is neither server nor client, nothing holds the
// simulation and no session asks for an automatic pause.
//
// Everything runs on the thread of the game update; the peer's own thread only fills its
// receive queue.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mathlib/vector.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/console/backendchannel.h"
#include "networklib/hosting/dedicatedserverprocess.h"
#include "networklib/hosting/firewall.h"
#include "networklib/web/lobbyclient.h"
#include "networklib/manager/migrationinfo.h"
#include "networklib/networkfiletransfer.h"
#include "networklib/hosting/natpunchthroughclient.h"
#include "networklib/manager/networkgameinfo.h"
#include "networklib/messages/networkmessagechannel.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/messages/peerguard.h"
#include "networklib/hosting/permissionlist.h"
#include "networklib/manager/pendingconnection.h"
#include "networklib/listings/serverlistingbrowser.h"
#include "networklib/console/remotecommandinput.h"
#include "networklib/console/remotecommandinterface.h"
#include "networklib/manager/sleeppredicate.h"
#include "networklib/saves/snapshotcounter.h"
#include "networklib/store/networkplatform.h"
#include "networklib/store/party.h"
#include "networklib/store/richpresence.h"
#include "networklib/store/friendsmanager.h"
#include "networklib/store/steampunchthrough.h"
#include "networklib/hosting/upnp.h"
#include "networklib/voicechat.h"
#include "simlib/networkservice.h"
#include "systemlib/logger.h"
#include "systemlib/peerlog.h"
#include "util/hashedstring.h"
#include "transport/rpc4.h"
#include "transport/statistics.h"
#include "transport/systemaddress.h"

namespace RakNet {
class BitStream;
class RakPeer;
struct Packet;
}  // namespace RakNet
class GameShell;
class IniFile;
class cPlayerListingData;
class cPlayerColourPool;
struct UserSessionData;
class Simulation;
struct lua_State;

// The command-line options the network manager reads. The application fills them from its
// command line; an option not given keeps its setting.
struct NetworkCommandLine {
    std::optional<uint16_t> port;                // "-port"
    std::optional<int32_t> players;              // "-players"
    std::optional<int32_t> tick;                 // "-tick"
    std::optional<uint16_t> authenticationPort;  // "-steam_authentication_port"
    std::optional<uint16_t> masterServerPort;    // "-steam_master_server_port"
    std::optional<uint16_t> externalPort;        // "-external_port"
    std::string bindAddress;                     // "-bind_ip"; empty: every interface
    std::string sessionIdentifier;               // "-use_session_identifier"
    std::string signalPrefix;                    // the prefix of a supervised server's signals
    std::string connect;                         // "+connect"
    std::string password;                        // "+password"
    std::string connectNetId;                    // "+connect_netid" / "+connect_steamid"
    std::string connectRowId;                    // "+connect_rowid"
    std::string connectRegion;                   // "+connect_region"
    // What a client's console reader reads (standard input); below 0 it starts none. The
    // dedicated server reads its console in its application.
    int consoleInput = 0;
    // The dedicated server's hosting options (networkmanager_hosting.cpp); a client leaves them off.
    bool friendsOnly = false;            // "-fo"
    NetID ownerNetId;                    // "-ownernetid"
    bool locked = false;                 // "-locked"
    bool cloudServer = false;            // "-cloudserver"
    std::string cloudServerId;           // "-cloudserverid"
    std::string cloudServerInitiator;    // "-cloudserverinitiator"
    bool cloudServerOsBindPort = false;  // "-cloudserver_os_bind_port"
    bool storeNetworkServer = false;     // "-steamnetworkserver"
};
struct CommandLineOptions;
// The manager's options from the process's parsed command line (the dedicated server adds its
// own hosting options).
NetworkCommandLine MakeNetworkCommandLine(const CommandLineOptions& options);

// What the session's statistics text is made of: the peer's statistics summed over all its
// connections, and per replica-manager connection the name of its user (when it has a client
// object) and the replicas held there.
struct NetworkStatisticsLines {
    struct Connection {
        bool named = false;
        std::string name;
        unsigned replicas = 0;
    };
    std::string userId;
    bool hostKnown = false;
    int lastPing = 0;
    int averagePing = 0;
    unsigned replicas = 0;
    std::vector<Connection> connections;
    RakNet::RakNetStatistics statistics;
    unsigned players = 0;
    unsigned maxPlayers = 0;
};
std::string FormatNetworkStatistics(const NetworkStatisticsLines& lines);

class cNetworkManager : public NetworkService, public OnlineNetwork {
public:
    // The connection state of the process.
    enum ConnectionState : int32_t {
        kIdle = 0,
        kConnectPings = 1,
        kLANSearch = 2,
        kLANSearchOffline = 3,
        kConnecting = 4,
        kClientInfoSent = 5,
        kInGame = 6,
    };
    enum WorldFlag : uint8_t { kWorldResetting = 1, kWorldSaving = 2, kMatchStarting = 4 };
    enum LoadingState : int32_t { kLoading = 1, kGenerating = 2, kDoneGenerating = 3, kDoneLoading = 4 };
    // The network-disconnect, player-left and pop-up events go on the game's system dispatcher: on
    // its game-event dispatcher 7 is the floating keyboard's dismissal.
    static constexpr int32_t kEventNetworkDisconnect = 7;
    static constexpr int32_t kEventPlayerLeft = 8;
    static constexpr int32_t kEventPopupDialog = 12;

    static constexpr float kAutoPauseListingDelay = 15.0f;
    static constexpr uint16_t kDefaultServerPort = 10999;
    static constexpr uint16_t kLanOnlyFirstPort = 10998;
    static constexpr uint16_t kLanOnlyLastPort = 11018;
    static constexpr int32_t kMaxPlayersCap = 64;
    static constexpr uint32_t kDefaultMaxClientMessageSize = 1024 * 1024;
    // A user id whose owner was heard from this recently may be a live player: a join naming it
    // never displaces it. The join waits until the owner is heard (it is there: the join is
    // refused) or this silence is reached (it is gone: the join tries again).
    static constexpr uint32_t kLiveOwnerMs = 5000;
    // A connection attempt sends its request this many times, this far apart, before it fails.
    static constexpr unsigned kConnectAttempts = 4;
    static constexpr unsigned kConnectAttemptIntervalMs = 2000;
    // The name of a player whom neither the store, the account nor the machine names.
    static constexpr const char* kPlaceholderPersonName = "Wanderer";
    // The dedicated server's own entry among the client objects, and its local user name.
    static constexpr const char* kHostEntryName = "[Host]";
    // An offline user id is a folder name: these characters only, at most this long.
    static constexpr size_t kMaxUserIdLength = 64;

    explicit cNetworkManager(const NetworkCommandLine& commandLine = {});
    ~cNetworkManager() override;
    cNetworkManager(const cNetworkManager&) = delete;
    cNetworkManager& operator=(const cNetworkManager&) = delete;

    // --- The dedicated server's hosting (networkmanager_hosting.cpp) ----------------------------
    // Whether this manager hosts as the dedicated server (the process's flavour when it was made).
    bool IsDedicatedHost() const { return mDedicated; }
    // The options of the running process, before hosting starts; the settings are read again.
    void ApplyCommandLine(const NetworkCommandLine& commandLine);
    const NetworkCommandLine& GetCommandLine() const { return mCommandLine; }
    // The cloud server's initiator, from "-cloudserverinitiator" or the scripts; empty for none.
    const std::string& GetCloudServerInitiator() const { return mCommandLine.cloudServerInitiator; }
    void SetCloudServerInitiator(const std::string& userId) { mCommandLine.cloudServerInitiator = userId; }
    // A status line for the hosting backend of a cloud server, as one line on the backend channel;
    // without a channel (none named, or it failed or ended) it is logged with a notice instead.
    // Nothing outside cloud-server mode.
    void SendMessageToBackend(const std::string& line) const;
    // The channel to the hosting backend: connected once, when cloud-server mode is known, to the
    // socket GLR_BACKEND_SOCKET names.
    BackendChannel& GetBackendChannel() { return mBackend; }
    // Remote command output goes back over the backend channel.
    void PrintRemote(std::string_view text) override;
    // The report of a changed network identity to the team's chat webhook
    // (networkmanager_webhook.cpp): nothing offline or with data collection off.
    void PostChatWebhookReport(const std::string& message, const char* icon);
    // A dedicated server that a client started (with a signal prefix) for its own cluster.
    bool IsStartedByClient() const { return !mCommandLine.signalPrefix.empty(); }
    // The cluster settings are read-only here: a value that differs from the file is logged.
    void CheckClusterSettingChange(const char* section, const char* key, const std::string& value);
    bool IsLocked() const { return mLocked; }
    // The host's own entry of a dedicated server: a client object that stands for no player.
    bool IsHostEntry(const RakNet::RakNetGUID& guid) const { return mDedicated && guid == mGameInfo.mHostGUID; }
    // Whether the hosted world should pause this frame (the dedicated server's game object asks
    // once a frame): never while it is reset or saved, nor before one tick after it was hosted and
    // loaded; then when nobody is in the world, unless the dedicated server's shard role or
    // pause_when_empty keeps it running (networkmanager_pause.cpp).
    bool ShouldPauseSimulation();
    // Lines made from a format are cut at 255 characters.
    void SendMessageToBackendF(const char* format, ...) const GLR_PRINTF_FORMAT(2, 3);
    // The hosting tick of an online dedicated server (networkmanager_broadcast.cpp), each frame
    // with a peer: once its world is loaded and in game, the ready line of a cloud server, then
    // the store's advertising or the lobby row; the store's view of the server always.
    void UpdateListingBroadcast();
    // The hosting tick's report that a cloud server's world takes players, once per hosting.
    void SendReadyLineOnce();
    bool IsReadyLineSent() const { return mReadyLineSent; }
    // The application's shutdown stops the remote command interface while it holds the script
    // lock; the reader is waited for (its waits are bounded), so no command runs into a game that
    // is going.
    void StopRemoteCommandInterface();
    // The running backup after a world save: the process's log and chat log ("client_log" and
    // "client_chat_log", a dedicated server's "server_log" and "server_chat_log") once the backup
    // period has passed since the manager was made or last backed them up.
    void BackupLogsIfDue();
    // The chat log: "client_chat_log" in the storage root, a dedicated server's "server_chat_log"
    // in its shard folder.
    Logger* GetChatLog() const { return mChatLog.get(); }
    // "Disconnected", or the session's lines ending with "%u/%u :Players".
    std::string GetNetworkStatisticsText() const;
    // A client starts the cluster's worlds as dedicated-server child processes (the secondary
    // "Caves" too when asked); the dedicated server hosts its one world here.
    bool StartDedicatedServers(uint32_t slot, bool sharded, bool friendsOnly);

    // --- Client-hosted clusters (networkmanager_cluster.cpp) ------------------------------------
    // TheSystemService:StartDedicatedServers(slot, sharded, options, encode_user_path, no_save,
    // [cloud], [zipped]): writes the cluster's files, then starts the child processes (sharded) or
    // hosts the one world in this process.
    bool StartHosting(lua_State* L);
    // cluster.ini and the shard files of the call's arguments; false when one could not be written.
    bool WriteClusterFiles(lua_State* L);
    bool WriteShardFiles(const std::string& shardFolder, const std::string& worldGen, const std::string& modsConfig,
                         bool secondary, bool encodeUserPaths, bool zippedDefault);
    // Stops and deletes both child-process records; true when every one stopped cleanly.
    bool StopDedicatedServers();
    bool StopDedicatedServers(bool) override { return StopDedicatedServers(); }
    // The child program and its working folder; by default the dedicated server beside this program.
    void SetDedicatedServerProgram(const std::string& program, const std::string& workingFolder);
    // Makes one child-process record (tests hand out records of their own).
    virtual std::unique_ptr<cDedicatedServerProcess> MakeDedicatedServerProcess(const std::string& program,
                                                                                std::vector<std::string> arguments,
                                                                                const char* signalPrefix,
                                                                                const std::string& workingFolder);
    // How long a stop waits for each child before ending it.
    void SetDedicatedServerStopLimit(std::chrono::milliseconds limit) { mChildStopLimit = limit; }
    // Sends the signal of the process's prefix and the suffix to the client that started it.
    void SignalSupervisor(const char* suffix) override;
    bool AreSupervisorSignalsEnabled() const;
    const std::string& GetClusterName() const { return mClusterName; }
    // A secondary world takes its cluster's values from the master; nothing is saved.
    void ApplyMasterSettings(const std::string& name, const std::string& description, int32_t maxPlayers, bool lanOnly);
    // The hosted players' list changed: the listing's players are gathered again.
    void MarkPlayersDirty();
    std::string GetHostedWorldGenData() const;

    // The process's manager (the game object stores it); null while none exists.
    static cNetworkManager* Get();
    static void SetInstance(cNetworkManager* manager);

    // --- Lifecycle (networkmanager.cpp) ----------------------------------------------------------
    // The game object: its dispatcher gets the network events.
    void SetGame(GameShell* game);
    GameShell* GetGame() const { return mGame; }
    // The simulation whose scripts the manager calls; null between simulations.
    void SetSimulation(Simulation* simulation) { mSimulation = simulation; }
    Simulation* GetSimulation() const { return mSimulation; }
    bool StartServer();
    // Whether the last try to host failed (its port in use, or any other failure of the peer's
    // start) and no hosting has begun since: a dedicated server that did not start.
    bool HostingFailedToStart() const { return mHostingFailed; }
    void CreatePeer();
    // Ends the network game; keepRole leaves the server and client flags as they are.
    void ShutdownNetwork(bool keepRole);
    bool StartClient(bool silent, const std::string& address);

    // --- Per frame (networkmanager_update.cpp) -----------------------------------------------
    void SetNetworkTime(uint32_t milliseconds) { mNetworkTime = milliseconds; }
    uint32_t GetNetworkTime() const override { return mNetworkTime; }
    // The game's update period in milliseconds, which predicting clients step by.
    uint32_t GetUpdatePeriodMs() const override { return mUpdatePeriodMs; }
    void SetUpdatePeriodMs(uint32_t milliseconds) { mUpdatePeriodMs = milliseconds; }
    int GetResyncRequestCount() const { return mResyncRequests; }
    // A client host's pause decision: ShouldPauseSimulation while it hosts and no world flag is
    // set.
    bool ShouldHoldSimulation();
    void Update(double frameSeconds);
    // The host's own user is graded by the game's frame times (every frame while hosting).
    void UpdateFrameTimePerformance();

    // --- Settings (networkmanager_settings.cpp) ------------------------------------------------
    void ReadSettings();
    void SetTickRate(int32_t rate);
    uint32_t GetTickRate() const override { return static_cast<uint32_t>(mTickRate); }
    void SetClusterLanguage(const std::string& language);
    void SetDefaultClusterPassword(const std::string& password, bool save);
    void SetClusterPassword(const std::string& password, bool save);
    void SetDefaultMaxPlayers(int32_t count);
    int32_t GetDefaultMaxPlayers();
    int32_t GetMaxPlayers() const { return mMaxPlayers; }
    void SetPvp(bool pvp);
    void SetVoteEnabled(bool enabled);
    void SetLanOnly(bool lanOnly);
    void SetLanOnlyNoSave(bool lanOnly) { mLanOnly = lanOnly; }
    void SetServerTags(const std::string& tags) { mServerTags = tags; }
    void AssignClusterName(const std::string& name) { mClusterName = name; }
    void TryDefaultEncodeUserPath();
    void SetMaxIncomingConnections(bool unlimited);
    void SetFriendsOnly(bool friendsOnly);
    void SetDefaultServerName(const std::string& name);
    const std::string& GetDefaultServerName();
    void SetDefaultServerDescription(const std::string& description);
    void SetDefaultGameMode(const std::string& mode);
    void SetServerPlaystyle(const std::string& playstyle);
    void SetDefaultClanInfo(uint64_t clanId, bool clanOnly, bool clanAdmins);
    void AssignMaxPlayers(int32_t count);
    // Makes the slot's cluster folder current and reloads cluster.ini and server.ini.
    void SetClusterSlot(uint32_t slot);
    // The slot selected last; 1 until one is.
    uint32_t GetClusterSlot() const { return mClusterSlot; }
    // 0 stays 0; an id above 32 bits or with a group bit set is refused (0, logged).
    static uint64_t ClanIDToSteamID(uint64_t clanId);

    uint16_t GetServerPort() const { return mServerPort; }
    uint16_t GetExternalPort() const;
    int32_t GetConnectionTimeout() const { return mConnectionTimeout; }
    // The largest message a client may send the host (cluster.ini [NETWORK] max_message_size);
    // a larger one closes its connection before any of it is read.
    uint32_t GetMaxClientMessageSize() const { return mMaxClientMessageSize; }
    // Whose log limit the lines a sender's message causes count against (systemlib/peerlog.h): a
    // link that has introduced itself (a host's client, a client's host) by its GUID; a link
    // before its introduction, and any unconnected datagram, by the address it sent from, since
    // a fresh GUID costs a sender nothing.
    PeerName GetPeerLogName(const RakNet::RakNetGUID& guid, const RakNet::SystemAddress& from,
                            bool unconnected = false) const;
    // Messages the packet loop ignored because their sender's side may not send them.
    uint64_t GetIgnoredMessageCount() const { return mGuard.GetIgnoredCount(); }
    uint8_t GetLastIgnoredMessageId() const { return mGuard.GetLastIgnoredId(); }
    int32_t GetWhitelistSlots() const { return mWhitelistSlots; }
    float GetIdleTimeout() const { return mIdleTimeout; }
    const std::string& GetClusterPassword() const { return mClusterPassword; }
    const std::string& GetClusterDescription() const { return mClusterDescription; }
    const std::string& GetClusterLanguage() const { return mClusterLanguage; }
    const std::string& GetGameMode() const { return mGameMode; }
    const std::string& GetServerPlaystyle() const { return mServerPlaystyle; }
    const std::string& GetServerTags() const;
    const NetID& GetClanID() const { return mClanID; }
    bool GetClanOnly() const { return mClanOnly; }
    bool GetClanAdmins() const { return mClanAdmins; }
    bool GetPvp() const { return mPvp; }
    bool GetVoteEnabled() const { return mVoteEnabled; }
    bool GetLanOnly() const { return mLanOnly; }
    bool GetFriendsOnly() const { return mFriendsOnly; }
    bool GetAutosaverEnabled() const { return mAutosaverEnabled; }
    bool GetPauseWhenEmpty() const { return mPauseWhenEmpty; }
    bool GetEncodeUserPath() const { return mEncodeUserPath; }

    // --- State ------------------------------------------------------------------------------------
    bool IsServer() const override { return mIsServer; }
    bool IsClient() const override { return mIsClient; }
    bool IsInNetworkGame() const override { return mInNetworkGame; }
    // Hosting, in a network game, or joining one.
    bool IsNetworkSessionActive() const override;
    // Tests and tools set the roles without a game.
    void SetRoles(bool server, bool client) {
        mIsServer = server;
        mIsClient = client;
    }
    // Outside a network game: neither server nor client.
    void ResetRoles();
    // Tests and tools describe a network game without a peer: its host and how it is hosted.
    void AssumeNetworkGame(const RakNet::RakNetGUID& host, bool dedicatedHost) {
        mInNetworkGame = true;
        mGameInfo.mHostGUID = host;
        mGameInfo.mListing.dedicated = dedicatedHost;
        mGameInfo.mListing.clienthosted = !dedicatedHost;
    }
    void AssumeServerListing(const cServerListing& listing) { mGameInfo.mListing = listing; }
    bool IsOnline() const override { return mOnlineMode; }
    bool IsOnlineMode() const override { return mOnlineMode; }
    // Online only with a connected account of a user who is not banned.
    void SetOnlineMode(bool online) override;
    // The flag alone, without the account's checks.
    void SetOnline(bool online) { mOnlineMode = online; }
    bool CurrentServerRunsMods() const override { return mServerRunsMods; }
    void SetCurrentServerRunsMods(bool runsMods) { mServerRunsMods = runsMods; }
    int32_t GetConnectionState() const { return mConnectionState; }
    int32_t GetLoadingState() const { return mLoadingState; }
    bool IsWorldLoaded() const { return mWorldLoaded; }
    bool IsConnecting() const { return mConnecting; }

    bool GetAllowIncomingConnections() const { return mAllowIncomingConnections; }
    void SetAllowIncomingConnections(bool allow) { mAllowIncomingConnections = allow; }
    bool GetAllowNewPlayersToConnect() const;
    void SetAllowNewPlayersToConnect(bool allow) { mAllowNewPlayers = allow; }
    void AllowConnections();
    void SetDeferredServerShutdownRequested() { mDeferredShutdown = true; }
    bool GetDeferredServerShutdownRequested() const { return mDeferredShutdown; }

    void SetIsWorldResetting(bool on) { SetWorldFlag(kWorldResetting, on); }
    void SetIsWorldSaving(bool on) { SetWorldFlag(kWorldSaving, on); }
    void SetIsMatchStarting(bool on) { SetWorldFlag(kMatchStarting, on); }
    uint8_t GetWorldFlags() const { return mWorldFlags; }
    // The auto-pause decision of this simulation step.
    bool UpdateAutopause(float dt, bool wanted, bool currentlyPaused) override;
    // True once after a world save has ended.
    bool TakeSaveCompleted() override;
    // The simulation's pause flags changed: the listing and the clients' idle timers follow.
    void OnServerPauseDirty(bool paused, bool autoPaused, bool thirdSource) override;
    float GetAutoPauseTimer() const { return mAutoPauseTimer; }
    // The world's pause, its automatic-pause switch and a single paused frame
    // (networkmanager_pause.cpp). A server runs the first two itself, sends them to every client
    // and passes them to the other worlds; a single frame runs on the server and the other worlds.
    // A client asks its server, which takes the request from an admin only.
    void SendServerPaused(bool paused, const std::string& source) override;
    void SendAutopaused(bool requested) override;
    void BroadcastFrameAdvance();
    // The current pause and automatic pause, to a client that has just become ready.
    void SendServerPausedTo(const RakNet::RakNetGUID& client);
    void SendAutopausedTo(const RakNet::RakNetGUID& client);
    // The message channel's handlers of the three (the channel checks their direction first).
    void HandleServerPaused(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleAutopaused(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleFrameAdvance(RakNet::BitStream& stream, const RakNet::Packet& packet);
    uint64_t GetHostedPausedFlag() const { return mHostedData ? mHostedData->mPaused : 0; }

    // --- Chat and announcements (networkmanager_chat.cpp, networkmanager_announcements.cpp) -----
    // A client sends its line to its host; a host speaks for the user (its own when the id is
    // empty) to everyone, itself included, and to the other worlds unless it whispers. A null
    // message is the empty line.
    void SendSay(const char* message, bool whisper, bool emote, const std::string& senderUserId);
    // Speech of a networked entity, to every client (text null: none).
    void SendTalker(const std::string& message, uint64_t networkId, float duration, int32_t number,
                    const char* text);
    void SendSystemMessage(const std::string& message, bool localOnly);
    void SendModOutOfDate(const std::string& displayName);
    void SendModOutOfDateEvent(const std::string& fancyName) override { SendModOutOfDate(fancyName); }
    // The announcements go to everyone but the excluded connection (unassigned: everyone),
    // this process included, and to the other worlds.
    enum LeaveKind : int { kLeaveLeft = 0, kLeaveKicked = 1, kLeaveBanned = 2 };
    void SendJoinAnnouncement(const std::string& name, uint32_t colour, const RakNet::RakNetGUID& client);
    void SendLeaveAnnouncement(const std::string& name, uint32_t colour, int kind, const RakNet::RakNetGUID& excluded);
    void SendDeathAnnouncement(const std::string& text, uint32_t colour);
    void SendResurrectAnnouncement(const std::string& text, uint32_t colour);
    // colour null: none sent; localOnly: not passed to the other worlds.
    void SendAnnouncement(const std::string& text, const uint32_t* colour, const RakNet::RakNetGUID& excluded,
                          const std::string& category, bool localOnly);
    void SendSkinAnnouncement(const std::string& displayName, uint32_t colour, const HashedString& itemType,
                              const RakNet::RakNetGUID& excluded);
    // A user's listing: the client object's on this world, else the cluster's; null when none.
    const cPlayerListingData* FindPlayerListing(const std::string& userId) const;
    // A line of the chat log (level 1, general channel); nothing without one.
    void ChatLogLine(const char* format, ...) GLR_PRINTF_FORMAT(2, 3);
    // The host's pace for its clients' chat lines, in the chat limiter's ticks since the manager
    // was made. It runs on while a dedicated server pauses its empty world, whose static ticks
    // stand still while the lobby still talks.
    uint32_t HostChatTicks() const;
    // The message channel's handlers (the channel checks their direction first).
    void HandleSay(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleTalker(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleSystemMessage(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleModOutOfDate(RakNet::BitStream& stream, const RakNet::Packet& packet);
    // Join, leave, death and resurrect: a text and a colour (the leave's kind bit after them).
    void HandleColouredAnnouncement(int slot, RakNet::BitStream& stream);
    void HandleAnnouncement(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleItemOpened(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleSkinAnnouncement(RakNet::BitStream& stream, const RakNet::Packet& packet);

    // --- Admin and world control (networkmanager_admin.cpp) ------------------------------------
    // A console command for the host: a client's goes to its host, which runs it for an admin.
    void SendRemoteExecute(const std::string& command, const Vector2* position);
    // Nothing outside a network game.
    void SendSlashCommand(const std::string& text);
    // A host resets its world and the other worlds; a client asks its host.
    void SendWorldReset();
    void HandleRemoteExecute(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleSlashCommand(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleWorldReset(RakNet::BitStream& stream, const RakNet::Packet& packet);

    // --- Dice, votes, kicks and bans (networkmanager_dice.cpp, _votes.cpp, _kicks.cpp) ------------
    static constexpr uint16_t kMaxDiceSides = 10000;
    static constexpr uint8_t kMaxDiceCount = 10;
    void SendDiceRoll(uint16_t sides, uint8_t count);
    void SendStartVote(uint32_t commandId, const std::string& targetUserId);
    void SendVote(uint8_t selection);
    void SendStopVote();
    void SendVotePassed(uint32_t commandId, const std::string& targetUserId);
    void SendVoteFailed(uint32_t commandId, const std::string& targetUserId);
    void SendKick(const std::string& targetUserId, float seconds);
    // seconds null: a permanent ban.
    void SendBan(const std::string& targetUserId, const float* seconds);
    void HandleDiceRoll(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleStartVote(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleVote(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleStopVote(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleVoteResult(RakNet::BitStream& stream, bool passed);
    void HandleKickOrBan(RakNet::BitStream& stream, const RakNet::Packet& packet, bool ban);

    bool ToggleLANDebugging() { return mLANDebugging = !mLANDebugging; }
    bool IsLANDebugging() const override { return mLANDebugging; }
    // The LAN searches, else the online search.
    int32_t GetSearchState() const override;

    // --- LAN discovery (networkmanager_lan.cpp) ----------------------------------------------
    static constexpr uint16_t kLanSearchFirstPort = 10998;
    static constexpr int kLanSearchPorts = 20;
    static constexpr float kAutoJoinLanSeconds = 20.0f;
    // The browser's lobby search; a LAN search's connection stage ends with it.
    void StartServerSearch();
    // Pings every port of the LAN range at the broadcast address; the answers become listings of
    // the browser (online servers are left out with offlineOnly).
    void RequestLANServerList(bool offlineOnly);
    // Searches the LAN for offline servers and joins the first that answers; without an answer
    // within kAutoJoinLanSeconds the join fails with "FAILED_TO_AUTOJOIN_LAN".
    void AutoJoinLanServer();
    bool IsAutoJoinLanPending() const { return mAutoJoinLanPending; }
    // Where the LAN search's pings go: "255.255.255.255" (tests search one address).
    void SetLanBroadcastAddress(const std::string& address) { mLanBroadcastAddress = address; }
    // The browser's ping of a listing without a known ping.
    void OfflinePing(const cServerListing& listing) override;
    UPNPPortMapper& GetPortMapper() { return mPortMapper; }

    // --- Peer and game record -----------------------------------------------------------------
    RakNet::RakPeer* GetPeer() const { return mPeer.get(); }
    // The peer's identity, else the one set for tests and tools; all ones while there is none.
    uint64_t GetMyGUID() const override;
    void SetMyGUID(uint64_t guid) { mMyGUID = guid; }
    RakNet::RakNetGUID GetServerGUID() const;
    const cNetworkGameInfo& GetGameInfo() const { return mGameInfo; }
    const cServerListing& GetServerListing() const { return mGameInfo.mListing; }
    // The mods this host lists as its server's (read from the scripts when hosting starts), and
    // who is told each time they are read again (the dedicated server's crash report).
    const std::vector<ServerModInfo>& GetListedServerMods() const { return mServerMods; }
    void SetServerModsObserver(std::function<void(const std::vector<ServerModInfo>&)> observer) {
        mServerModsObserver = std::move(observer);
    }
    const cNetworkGameInfo::ClientObjectMap& GetClientObjects() const { return mGameInfo.mClientObjects; }
    // Moves on whenever a client object comes or goes.
    uint32_t GetClientObjectsRevision() const { return mClientObjectsRevision; }
    bool OwnListingRefreshedSince(uint32_t& mark) override;
    int32_t GetPlayerCount() const;
    int32_t GetPing() const;
    // On a client that joins or plays on a server: the seconds since anything came from it (since
    // the step that waits on it began, while nothing has) and the silence in seconds at which
    // that step gives up (0 when the step waits on something else). False elsewhere.
    bool GetServerSilence(double& seconds, double& limit) const;
    cShardManager& GetShardManager() { return mShardManager; }
    cSnapshotCounter& GetSnapshotCounter() { return mSnapshotCounter; }
    const cSnapshotCounter& GetSnapshotCounter() const { return mSnapshotCounter; }
    cServerListingBrowser& GetBrowser() { return mBrowser; }
    const LobbyClient& GetLobby() const { return mLobby; }
    PendingConnection& GetPendingConnection() { return mPendingConnection; }
    const cMigrationInfo& GetMigrationInfo() const { return mMigrationInfo; }
    const NetworkPlatform& GetPlatform() const override { return mPlatform; }
    FriendsManager& GetFriendsManager() override { return *mFriendsService; }
    Party& GetParty() { return *mPartyService; }
    // Puts other friends and party services in place of the manager's own (null restores them);
    // the caller keeps them alive while they are in place.
    void SetFriendsManager(FriendsManager* friends) { mFriendsService = friends ? friends : mFriends.get(); }
    void SetParty(Party* party) { mPartyService = party ? party : mParty.get(); }
    // Calls the scripts' global with the arguments the pusher leaves on the stack (it answers
    // how many), through the simulation's protected call; nothing without scripts.
    void CallScriptEvent(const char* name, const std::function<int(lua_State*)>& pushArgs);
    cSteamPunchthrough& GetPunchthrough() { return mPunchthrough; }
    NatPunchthroughClient& GetNatPunchthroughClient() { return mNatPunchthrough; }
    RichPresence& GetRichPresence() { return *mRichPresence; }
    const std::string& GetSessionIdentifier() const override { return mSessionIdentifier; }
    const std::string& GetClientCacheSessionIdentifier() const { return mCacheSessionIdentifier; }
    const std::string& GetCloudServerId() const { return mCloudServerId; }
    const std::string& GetDisconnectReason() const { return mDisconnectReason; }
    bool HasPendingConnection() const { return mPendingConnection.GetState() == PendingConnection::kRequested; }
    const std::string& GetRunningClusterName() const { return mRunningClusterName; }
    void SetRunningClusterName(const std::string& name) { mRunningClusterName = name; }

    // The cloud-server request: stored only; the next Update takes it up (state 1 -> 2).
    void StartCloudServerRequestProcess(const std::vector<std::string>& texts, bool flagA, bool flagB);
    int32_t GetCloudServerRequestState() const { return mCloudRequestState; }
    void CancelCloudServerRequest() { mCloudRequestCancelled = true; }

    // --- What the scripts drive (networkmanager_scripting.cpp) ---------------------------------
    void StopBroadcastingServer() { mBrowser.StopBroadcast(); }
    // The listing texts of the hosted game; null while this process hosts none.
    cHostedServerData* GetHostedServerData() const { return mHostedData.get(); }
    // The dedicated-server child processes of the hosted cluster (null: none).
    cDedicatedServerProcess* GetMasterProcess() const { return mMasterProcess.get(); }
    cDedicatedServerProcess* GetSecondProcess() const { return mSecondProcess.get(); }
    void SetDedicatedServerProcesses(std::unique_ptr<cDedicatedServerProcess> master,
                                     std::unique_ptr<cDedicatedServerProcess> second);
    // 0 without a master; the lower of the two statuses with a second one.
    int32_t GetChildProcessStatus() const;
    bool GetChildProcessError() const;
    cVoiceChat& GetVoiceChat() { return mVoiceChat; }
    const cVoiceChat& GetVoiceChat() const { return mVoiceChat; }

    std::string GetLocalUserName() const;
    // Logs the peer's identity, the replicas it made and its connections.
    void PrintNetwork() const;
    // The account's user id: the online id, else the offline one.
    std::string GetLocalUserID() const override;
    std::string GetSessionDirectory() const;
    std::string GetLocalSessionDirectory() const;
    static std::string GetClientTempDirectory() { return "client_temp"; }
    static void AppendPlainUserPath(std::string& path, const std::string& userId);
    // "/" and the user id as digits and upper-case letters (5 bits each), safe as a folder name.
    static void AppendEncodedUserPath(std::string& path, const std::string& userId);
    // Whether an offline user id may name a folder: [A-Za-z0-9_-], 1 to kMaxUserIdLength bytes.
    static bool IsValidUserIdName(const std::string& userId);

    // --- Client connection (networkmanager_connect.cpp) ---------------------------------------
    bool InitClientConnection(bool silent, const std::string& address, uint16_t port, const RakNet::RakNetGUID& guid,
                              const std::string& password, const NetID& netId);
    void OnDirectJoinRequested(const std::string& address, const std::string& password, const NetID& netId,
                               const std::string& rowId, const std::string& region);
    void OnDirectJoinRequested(const std::string& address, const std::string& password) override {
        OnDirectJoinRequested(address, password, NetID(), std::string(), std::string());
    }
    void OnRichPresenceJoinRequested(const std::string& connection) override;
    bool OnJoinServerResponse(bool cancel, const RakNet::RakNetGUID& guid, const std::string& password);
    void CancelPendingConnection() override;
    void StartMigrating();
    void SetMigrationInfo(const std::string& address, uint16_t port, const std::string& password, const NetID& netId);
    void ClearMigrationInfo() { mMigrationInfo.Clear(); }
    void OnGameSessionToken(const std::string& token, const std::string& hostUserId) override;
    void SetDisconnectReason(const std::string& reason, const char* details);
    // A connection that cannot go on (a migration without a destination): resets the pending
    // connection, drops a stored migration destination and keeps the reason for the scripts'
    // network-disconnect report.
    void FailPendingConnection(const std::string& reason, const char* details);
    void PushNetworkDisconnectEvent(const std::string& reason, bool reset, bool keep, const char* details);
    // The online services' form: the session ends, no details.
    void PushNetworkDisconnectEvent(const std::string& reason, bool reset) override {
        PushNetworkDisconnectEvent(reason, reset, false, nullptr);
    }
    void SetPopupDialogDuringUpdateReason(const std::string& reason) override;
    void ForceAuthenticationDialog();
    void CallScriptGlobal(const char* name) override;

    // --- Handshake and session (networkmanager_handshake.cpp) ---------------------------------
    // stream: the rest of the host's message (the session identifier with state 4), or null.
    void NotifyLoadingState(int32_t state, const std::string& text, RakNet::BitStream* stream);
    // False when the identifier is refused: it must be a plain folder name (letters, digits, "_"
    // and "-", at most 64 bytes); a client in a game then fails its handshake.
    bool BeginSession(const std::string& identifier);
    void SetClientCacheSessionIdentifier(const std::string& identifier);
    void DoneLoadingMap();
    void ServerModsDownloadCompleted(bool success, const std::string& message, const std::string& reason);
    // Host admission of a client whose session token was checked (an empty user id refuses it).
    void OnValidateGameSessionToken(const RakNet::RakNetGUID& guid, const std::string& userId,
                                    const std::string& token) override;
    // The account service's answers about a waiting client's token (networkmanager_auth.cpp).
    void OnGameSessionTokenConfirmed(const RakNet::RakNetGUID& guid, const std::string& userId,
                                     const std::string& token) override;
    void OnGameSessionTokenRefused(const RakNet::RakNetGUID& guid) override;
    void OnGameSessionTokenUnchecked(const RakNet::RakNetGUID& guid) override;
    NetLinkLines* GetLinkLines() override { return mIsServer ? mGuard.GetLinkLines() : nullptr; }
    // Ends the token check of the connection (its request cancelled); tellLink: its link is still
    // there, and is told to try again.
    void EndTokenCheck(const RakNet::RakNetGUID& guid, bool tellLink);
    // Asks the account service about the tokens whose checks may start now.
    void StartTokenChecks();
    // How long a token check keeps its place: its request's own time-out, and the time its end
    // takes to arrive.
    static uint64_t TokenCheckDeadlineMs();
    int32_t ClientAuthenticationComplete(const std::string& userId, bool serverAdmin);
    bool SendHandShakeServerListing(const RakNet::AddressOrGUID& target, bool broadcast, uint8_t messageId);
    bool IsUserInWorld(const std::string& userId) const;
    bool IsWhiteListed(const std::string& userId) const;
    // --- Permission lists (networkmanager_permissions.cpp) --------------------------------------
    // The whitelist's edits save "whitelist.txt" and log; an id already there (or absent when
    // removing) changes nothing.
    void AddToWhiteList(const std::string& userId);
    void RemoveFromWhiteList(const std::string& userId);
    // The scripts' block list replaces the one in memory and is saved.
    void SetBlocklist(const std::vector<cPermissionListEntry>& entries);
    // Every entry of the user id takes the entry's fields; without one it is appended.
    static void AddOrUpdatePermissionEntry(const cPermissionListEntry& entry, std::vector<cPermissionListEntry>& list);
    // The list's file in the permission-list folder, replaced; nothing without a game object.
    void SavePermissionList(const char* file, const std::vector<cPermissionListEntry>& list);
    void SaveUserIdList(const char* file, const std::vector<std::string>& list);
    // Above 0 seconds a timed ban in memory, else a permanent block-list entry, saved.
    void BanClient(const cPlayerListingData& listing, float seconds, bool kick);
    void BanUser(const std::string& userId, float seconds, bool kick);
    const std::vector<cPermissionListEntry>& GetBlockList() const { return mBlockList; }
    const std::vector<std::string>& GetWhiteList() const { return mWhiteList; }
    // A timed ban of the user is in force.
    bool IsTempBanned(const std::string& userId) { return FindTempBan(userId) != nullptr; }
    // Empties the block list, the admin list and the whitelist and reads them again from their
    // files (networkmanager_permissions.cpp); a missing file leaves its list empty.
    void LoadPermissionLists();
    // Where the permission lists live: a client's save folder, or a dedicated server's cluster
    // folder (the user's client save folder when a client started the server).
    std::string GetPermissionListFolder() const;
    bool IsAdminListed(const std::string& userId) const { return IsInPermissionList(userId, mAdminList); }
    bool IsBlockListed(const std::string& userId) const { return IsInPermissionList(userId, mBlockList); }
    bool IsNetIDBlockListed(const NetID& netId) const { return IsNetIDInPermissionList(netId, mBlockList); }
    void SetIsClientInWorld(const std::string& userId, bool inWorld);

    // --- Hosted game (networkmanager_clients.cpp) ---------------------------------------------
    cNetworkClientObject2* GetClientObjectByGUID(const RakNet::RakNetGUID& guid) const;
    cNetworkClientObject2* GetClientObjectByUserID(const std::string& userId) const;
    cNetworkClientObject2* GetClientObjectByNetID(const NetID& netId) const;
    // The connection's client object exists and reported ready.
    bool IsClientReady(const RakNet::RakNetGUID& guid) const;
    // Registers the object under its owner GUID (replacing one there); a host gives it the lowest
    // free slot bit.
    cNetworkClientObject2& AssignClientSlot(std::unique_ptr<cNetworkClientObject2> object);
    // Unregisters and destroys the object of the GUID: its slot is freed and the scripts hear
    // ClientDisconnected.
    void DestroyClientObject(const RakNet::RakNetGUID& guid, bool leftCleanly);
    void OnClientAuthenticated(cNetworkClientObject2& client, bool platformAdmin);
    // A shard message to the client's owner: ID_GLR_SHARD_PACKET, then the stream's bits.
    void SendShardPacketToClient(const cNetworkClientObject2& client, const RakNet::BitStream& stream);
    void CompleteClientConnection(const std::string& userId) override;
    bool GetIsServerOwner() const;
    void CloseConnectionWithReason(const RakNet::AddressOrGUID& target, uint8_t reason, bool immediate);
    // The online services' close.
    void CloseConnectionWithReason(const RakNet::RakNetGUID& connection, uint8_t reason) override;

    // --- Listings (networkmanager_listing.cpp) ------------------------------------------------
    bool FillServerListing(cServerListing& listing);
    void UpdateOfflinePingResponse(bool force) override;
    // The browser's pings: an unconnected peer of its own while no session runs.
    void StartOfflinePeer() override;
    bool HasPeer() const override { return mPeer != nullptr; }
    bool Ping(const std::string& address, uint16_t port) override;
    bool BuildOwnServerListing(cServerListing& listing) override;
    void OnServerListingUpdated(const std::string& row) override;
    void UpdatePlayersData();
    void PushServerListing(lua_State* L, const cServerListing& listing) const;

    // --- What the simulation asks (NetworkService) ----------------------------------------------
    Entity* GetLocalPlayerEntity() const override { return mLocalPlayerEntity; }
    void SetLocalPlayerEntity(Entity* entity) override { mLocalPlayerEntity = entity; }
    // The client objects as the simulation sees them: slot bit, player entity, identity, readiness.
    const std::vector<User>& GetUsers() const override;
    const User* FindUser(uint64_t guid) const override;
    void ResetUserIdleTimer(uint64_t guid) override;
    void SetUserPlayerEntity(uint64_t guid, Entity* entity) override;
    cSleepPredicate& GetServerSleepPredicate() { return mServerSleepPred; }
    cSleepPredicate& GetClientSleepPredicate() { return mClientSleepPred; }
    cSleepPredicate& GetLocalSleepPredicate() { return mLocalSleepPred; }
    cSleepPredicate& GetCurrentSleepPredicate() override;
    void ApplySleepPred(EntitySpatialGrid& grid, float radius, std::map<uint32_t, Vector2>& positions) override;

    // --- Replication (networkmanager_replication.cpp) ------------------------------------------
    cNetworkReplicaManager& GetReplicaManager() { return *mReplicaManager; }
    uint32_t GetNetworkUpdateCount() const override { return mReplicaManager->GetNetworkUpdateCount(); }
    // A host's new networked entity joins replication.
    void ReferenceReplica(Entity* entity) override;
    // The entity whose Network component has that network id, or null.
    Entity* GetEntityByNetworkID(uint64_t networkId) const;
    // The network id of the entity's Network component (-1 when it has none or there is no such
    // entity), and the GUID of the entity with that network id (0 when none).
    uint64_t GetEntityNetworkID(uint32_t entityGuid) const;
    uint32_t GetEntityGUIDByNetworkID(uint64_t networkId) const;
    // The hosted game's player colours; null outside a hosted game.
    cPlayerColourPool* GetColourPool() const { return mColourPool.get(); }
    // A player listing changed: the hosted game's player data follows.
    void MarkPlayerDataChanged();
    // The connection's queued bytes just after the last part of a file set this host handed it.
    uint64_t GetFilePartsQueuedThrough(const RakNet::RakNetGUID& guid) const {
        return mFileListTransfer.GetPartsQueuedThrough(guid);
    }
    // A host's connection whose link did not keep up with what it was given, or held too much:
    // the log says what waited for it (waitingBytes) and what it carried (carriedBytes in
    // carriedMs), and the link is closed at once with ID_CONNECTION_TOO_SLOW, what still waited
    // for it dropped.
    void CloseTooSlowConnection(const RakNet::RakNetGUID& guid, uint64_t waitingBytes, uint64_t carriedBytes,
                                uint64_t carriedMs);
    // --- Remote calls and requests (networkmanager_requests.cpp) ---------------------------------
    // The senders read the script's arguments from the stack ([namespace,] code, [targets,]
    // values...) and send nothing when one is refused (logged).
    cNetworkMessageChannel& GetMessageChannel() { return mMessageChannel; }
    void EncodeRPCToServer(lua_State* L, bool mod);
    void EncodeRPCToClient(lua_State* L, bool mod);
    void EncodeRPCToShard(lua_State* L, bool mod);
    void HandleServerRPC(RakNet::BitStream& stream, const RakNet::Packet& packet, bool mod);
    void HandleClientRPCMessage(RakNet::BitStream& stream, const RakNet::Packet& packet, bool mod);
    void HandleShardRPCMessage(RakNet::BitStream& stream, const RakNet::Packet& packet, bool mod);
    // Stack (function, sender, data): calls function(sender, data[1..n]); false when refused.
    bool DecodeLuaRPCArgs(lua_State* L);
    // Stack (function, data): calls function(data[1..n]); false when refused.
    bool DecodeClientLuaRPCArgs(lua_State* L);
    void SendSpawnRequest(lua_State* L);
    void SendLobbyCharacterRequest(lua_State* L);
    void SendResumeRequest();
    void HandleResumeRequest(const RakNet::RakNetGUID& sender);
    // The user's saved session was read (data null: it has none): its player is spawned again
    // and the client hears whether it was.
    void OnResumeRequestLoadComplete(bool success, const uint8_t* data, int32_t size, const RakNet::RakNetGUID& client);
    void HandleResumeNotification(RakNet::BitStream& stream);
    void HandleSpawnRequest(RakNet::BitStream& stream, const RakNet::RakNetGUID& sender);
    void HandleLobbyCharacterRequest(RakNet::BitStream& stream, const RakNet::RakNetGUID& sender);
    static constexpr int kSpawnSkins = 5;
    void SpawnNewPlayerOnServer(const std::string& character, const std::string (&skins)[kSpawnSkins],
                                const std::map<uint32_t, uint32_t>& names, int32_t skillSelection,
                                cNetworkClientObject2& client);
    // The host swaps the user's player for a new character without a reconnect: the user's
    // ownership and the scripts' validation decide the character, and the new player takes over
    // the user.
    void SpawnSeamlessPlayerReplacement(const std::string& character, const std::string (&skins)[kSpawnSkins],
                                        cNetworkClientObject2& client);
    // --- Player session messages (networkmanager_session.cpp) -----------------------------------
    // A client asks its host to send its player's transform again (nothing on a host).
    void SendResyncRequest() override;
    // A client has applied the host's map tiles.
    void SendDisableLoadingProtection() override;
    // Whether a friend of the local user is among the game's users, to the host.
    void SendPlayingWithFriends();
    // The item-drop manager's messages (the caller owns and keeps the stream).
    void SendGiftReceipt(RakNet::BitStream& stream) override;
    void SendInventoryNotification(RakNet::BitStream& stream, const RakNet::RakNetGUID& client);
    void SendInventoryNotification(const std::string& userId, RakNet::BitStream& stream) override;
    void HandleResyncRequest(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleDisableLoadingProtection(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandlePlayingWithFriends(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleAchievement(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleGiftReceipt(RakNet::BitStream& stream, const RakNet::Packet& packet);
    void HandleInventoryNotification(RakNet::BitStream& stream, const RakNet::Packet& packet);

private:
    // The replica manager's part of registering and destroying a client object.
    void OnClientObjectRegistered(cNetworkClientObject2& client);
    void OnClientObjectLeaving(cNetworkClientObject2& client);
    void ApplyTickRateToReplication();

    struct TempBan {
        std::string mUserId;
        float mRemainingSeconds = 0.0f;
        bool mKick = false;
    };
    // A join naming a user who has an owner, until the owner is known to be there, to be gone or
    // to have been silent for kLiveOwnerMs (networkmanager_duplicates.cpp).
    struct DuplicateJoin {
        RakNet::RakNetGUID mNewcomer;
        RakNet::RakNetGUID mOwner;
        std::string mUserId;
        uint64_t mSinceMs = 0;
        std::string mToken;       // the newcomer's, for its admission once the owner is gone
        uint64_t mHeardAtMs = 0;  // when the owner was heard after the join came; 0: not yet
    };
    // Refuses or admits the newcomer, closes both, or holds the join; true when decided.
    bool DecideDuplicateJoin(DuplicateJoin& join, uint64_t nowMs);
    void DecideDuplicateJoins();

    void SetWorldFlag(uint8_t flag, bool on);
    // Spawns the player of a saved session's text again (ParseUserSessionData, then
    // ResumeExistingUserSession) for the client; true when one was spawned.
    bool ResumeUserSession(const UserSessionData& session, const RakNet::RakNetGUID& client);
    // VerifySpawnNewPlayerOnServerRequest(user id): whether the scripts allow a new player.
    bool VerifySpawnRequest(const std::string& userId);
    // ValidateSpawnPrefabRequest: the scripts' character and skins replace the request's (logged
    // when they differ); false when the scripts cannot answer.
    bool ValidateSpawnPrefab(const std::string& userId, std::string& character, std::string (&skins)[kSpawnSkins],
                             bool seamless);
    // The peer's maximum of incoming connections for a player limit.
    unsigned short IncomingLimit(int32_t players) const;
    // A pause message may change the world: this process's own call, or an admin's connection.
    bool MayChangePause(const RakNet::Packet& packet) const;
    // Signals an announcement to all but the excluded connection and passes it to the other
    // worlds when asked.
    void SignalAnnouncement(int slot, RakNet::BitStream& out, const RakNet::RakNetGUID& excluded, bool forward);
    // Friends only as the dedicated server computes it when it hosts online.
    bool DedicatedFriendsOnly() const;
    // The dedicated server's own reasons to keep a world running (shard roles, pause_when_empty).
    bool DedicatedKeepsRunning() const;
    // Exempt from the idle kick beyond the shared rules: the owner on his own cluster, the
    // cloud server's initiator.
    bool IsIdleExemptOnDedicated(const cNetworkClientObject2& client) const;
    void LoadPermissionList(const char* file, std::vector<cPermissionListEntry>& list);
    void SaveListFile(const char* file, const std::string& text);
    void BanEntry(const std::string& userId, const cPlayerListingData* listing, float seconds, bool kick);
    // Pushes the script global of that name for a call; false without a script state.
    bool PushScriptFunction(const char* name);
    // Logs and sends the network-disconnect event (details null: none).
    void DispatchNetworkDisconnect(const std::string& reason, const char* details, bool keep, bool reset);
    IniFile* GetClusterIni() const;
    IniFile* GetServerIni() const;
    bool WriteSetting(IniFile* ini, const char* section, const char* key, const std::string& value);
    void ReadServerModInfo();
    void GetClientMetricsData(MetricsUser& metrics);
    bool JoinServerFilter(const std::string& userId);
    // --- Inventory (networkmanager_inventory.cpp) ----------------------------------------------
    // The user's vanity items into its player listing.
    void CopyInventoryToListing(cNetworkClientObject2& client);
    // The user's item records and gift list: made empty for an admitted client; made from the
    // local inventory, when missing, for the host's own user.
    void PrepareClientInventory(const std::string& userId, bool hostOwn);
    void ForgetClientInventory(const std::string& userId);
    // The local account's level in the scripts' active festival event.
    uint16_t GetOwnEventLevel();
    std::string GetActiveFestivalEventName() override;
    void CallScriptFunction(const char* name, const std::string& text) override;
    bool FindClientToken(const std::string& userId, std::string& token) const override;
    void SetClientEventLevel(const std::string& userId, int32_t level) override;
    void SendItemOpened(uint64_t itemId) override;
    bool SendToHost(const RakNet::BitStream& message) override;
    ClientSend SendToClient(const std::string& userId, const RakNet::BitStream& message) override;
    bool GetClientEventLevel(const std::string& userId, uint16_t& level) const override;
    bool FindReadyClient(const RakNet::RakNetGUID& sender, std::string& userId) const override;
    bool IsClientConnected(const std::string& userId) const override;
    void PushClientPlayerEvent(const std::string& userId, const char* event) override;
    bool HasLocalPlayerForDrops() const override;

    // Packet loop (networkmanager_update.cpp). Each message is copied and released before it is
    // handled, so a handler may end the session; handlers answer false when the frame ends.
    struct ReceivedMessage {
        RakNet::SystemAddress address;
        RakNet::RakNetGUID guid;
        size_t payloadOffset = 1;  // after the identifier (and a time stamp before it)
        bool notice = false;       // made by the transport: a closed connection, or a local event
        std::vector<uint8_t> data;
    };
    bool ReceivePackets();
    // The received message as a packet (its bytes stay the copy's) and its payload.
    RakNet::Packet ReceivedPacket();
    RakNet::BitStream ReceivedPayload() const;
    bool HandlePacket(uint8_t id);
    bool HandleUnconnectedPong();
    bool HandleLANPong(RakNet::BitStream& pong, const std::string& address, uint16_t port, int32_t ping);
    bool HandleServerInfo();
    void HandleConnectedListingUpdate();
    void HandleClientInfo();
    // The player limit less the users admitted here (the dedicated server's own entry is none).
    size_t FreePlayerSlots() const;
    // Whether the slot mask has no slot for a client of the NetID (the connection is closed as
    // full): all 64 taken, or the free ones held by the shard for players migrating in.
    bool RefusedForClientSlots(const RakNet::RakNetGUID& guid, const NetID& netId);
    // The introduced client's object, with its slot.
    void CreateIntroducedClient(const RakNet::RakNetGUID& guid, const ClientInformation& info, bool onLan);
    void HandleClientInventory();
    void HandleClientReady();
    void HandleAppendClientInventory();
    void HandleLoadingStateChange();
    bool HandleReplicaManagerReady();
    // On a client: the attempt ends and the reason waits for the end of the frame.
    void GiveReason(const std::string& reason);
    void ProcessClosedConnections();
    void RunIdlePass();
    void FinishFrame();
    // On a client: a server silent for the connection's time-out is lost, when the silence
    // reaches it (the link itself notices only at a later resend).
    void GiveUpOnSilentServer();

    // Client connection (networkmanager_connect.cpp).
    void ProcessPendingJoin();
    bool InternalInitClient();
    void UpdatePendingConnection();
    void SendPings();
    bool PendingConnectionDoConnect();
    bool CheckClanAndFriendsOnly(const cServerListing& listing);
    int32_t DirectConnect(const std::string& address, uint16_t port, const std::string& password);
    void CallJoinServer(const cServerListing& listing, const std::string& password);
    void MigrateToServer();
    // An account request or the item download under way: neither runs without the web services.
    bool IsBusy() const { return false; }

    // Handshake (networkmanager_handshake.cpp).
    void PerformClientHandshaking();
    // On a client, what it makes of the reason the host closed its connection with: told to try
    // again after its introduction waited long for an answer, that the host's account service is
    // slow (empty: nothing to add).
    std::string IntroductionWaitDetails(uint8_t id) const;
    void PerformClientInventoryHandshaking();
    bool DeserializeHandShakeServerListing();
    void RequestServerMods();
    void RequestServerResources();
    // The download's end: the world loads from the files it brought.
    void OnServerResourcesDownloaded();
    // A download that ends without its files ends the session with its reason.
    void OnServerResourcesFailed(uint16_t setId, const char* reason, const std::string& details);
    // One world hosted in this process from the slot's cluster (online unless it says offline).
    bool StartServerInSlot(uint32_t slot, bool friendsOnly);
    // The child records of a client-hosted cluster.
    bool StartChildServers(uint32_t slot, bool startSecondary, bool friendsOnly);
    std::vector<std::string> ChildServerArguments(uint32_t slot, bool master, bool friendsOnly) const;
    void EnsureFolder(const std::string& path);
    std::string MakeSessionIdentifier() const override;
    const TempBan* FindTempBan(const std::string& userId);
    void UpdateTempBans();
    bool IsInPermissionList(const std::string& userId, const std::vector<cPermissionListEntry>& list) const;
    bool IsNetIDInPermissionList(const NetID& netId, const std::vector<cPermissionListEntry>& list) const;
    // Whether what a client claims was vouched for (networkmanager_auth.cpp): its NetID by the
    // store, its user id by the login service, by the store through that NetID, or as the owner's
    // own client over loopback to a server that client started.
    bool IsVerifiedNetID(const cNetworkClientObject2& client) const;
    bool IsVerifiedUserId(const cNetworkClientObject2& client) const;

    // --- Role and state
    bool mDedicated = false;
    bool mReadyLineSent = false;
    // Refills of the own listing (0 stands for none) and changes of the client objects.
    uint32_t mListingRefreshes = 1;
    uint32_t mClientObjectsRevision = 0;
    std::unique_ptr<Logger> mChatLog;
    int64_t mLogBackupStamp = 0;
    // The chat log is opened with the manager and stored into a zipped shard when it goes.
    void OpenChatLog();
    void CloseChatLog();
    // In cloud-server mode: the backend channel is connected (once) and, once the game is set,
    // the remote command interface started.
    void StartCloudServerChannel();
    bool mLocked = false;
    uint32_t mUpdatePeriodMs = 33;
    int mResyncRequests = 0;
    // This machine's identity while it has no peer (tests and tools set it).
    uint64_t mMyGUID = UINT64_MAX;
    bool mIsClient = false;
    bool mIsServer = false;
    bool mInNetworkGame = false;
    bool mHostingFailed = false;
    bool mOnlineMode = false;
    bool mServerRunsMods = false;
    bool mAllowIncomingConnections = true;
    bool mAllowNewPlayers = true;
    bool mDeferredShutdown = false;
    bool mConnecting = false;
    bool mWorldLoaded = false;
    int32_t mConnectionState = kIdle;
    uint8_t mWorldFlags = 0;
    bool mSaveCompleted = false;
    int32_t mLoadingState = 0;
    float mAutoPauseTimer = 0.0f;
    // The first tick at which the world may pause: one after it was hosted and loaded.
    uint32_t mEarliestPauseTick = 0;
    uint32_t mNetworkTime = 0;

    // --- Host settings
    NetworkCommandLine mCommandLine;
    int32_t mTickRate = 15;
    int32_t mMaxPlayers = 16;
    int32_t mWhitelistSlots = 0;
    int32_t mConnectionTimeout = 8000;
    uint32_t mMaxClientMessageSize = kDefaultMaxClientMessageSize;
    std::string mClusterPassword;
    std::string mClusterName;
    std::string mClusterDescription;
    std::string mClusterLanguage = "en";
    uint16_t mServerPort = kDefaultServerPort;
    uint16_t mAuthenticationPort = 8766;
    uint16_t mMasterServerPort = 27016;
    bool mPvp = false;
    bool mAutosaverEnabled = true;
    std::string mGameMode = "survival";
    std::string mServerPlaystyle = "survival";
    std::string mServerTags;
    bool mVoteEnabled = false;
    bool mPauseWhenEmpty = false;
    bool mEncodeUserPath = true;
    float mIdleTimeout = 1800.0f;
    bool mFriendsOnly = false;
    bool mLanOnly = false;
    NetID mClanID;
    bool mClanOnly = false;
    bool mClanAdmins = false;
    std::string mCustomDNS;
    uint32_t mClusterSlot = 1;

    // --- Session and names
    std::string mSessionIdentifier;
    std::string mCacheSessionIdentifier;
    // The identifier the last session-identifier line named: a repeat of the loading state names
    // the same one, and its line is not written again.
    std::string mLoggedSessionIdentifier;
    std::string mGameSessionToken;
    // When the client sent its introduction (a time stamp), until the host's answer: 0 for none.
    int64_t mIntroducedStamp = 0;
    std::string mRunningClusterName;
    std::string mCloudServerId;
    std::string mDisconnectReason;
    std::string mDisconnectDetails;
    std::string mPopupReason;
    std::deque<RakNet::RakNetGUID> mClosedConnections;
    std::vector<std::string> mUsersInWorld;
    std::vector<std::string> mCloudRequestTexts;
    bool mCloudRequestFlags[2] = {false, false};
    int32_t mCloudRequestState = 0;
    bool mCloudRequestCancelled = false;
    bool mLANDebugging = false;
    bool mAutoJoinLanPending = false;
    int64_t mAutoJoinLanStart = 0;
    std::string mLanBroadcastAddress = "255.255.255.255";
    // The host's mods as the scripts gave them when the server started.
    bool mModsEnabled = false;
    bool mClientModsDisabled = false;
    std::vector<ServerModInfo> mServerMods;
    std::function<void(const std::vector<ServerModInfo>&)> mServerModsObserver;
    std::string mModsConfigData;
    std::vector<cPermissionListEntry> mBlockList;
    std::vector<cPermissionListEntry> mAdminList;
    std::vector<std::string> mWhiteList;
    std::vector<TempBan> mTempBans;
    std::vector<DuplicateJoin> mDuplicateJoins;
    int64_t mTempBanClock = 0;
    int64_t mChatClockStart = 0;
    double mLastIdlePass = 0.0;
    double mLastPingResponseRefresh = 0.0;

    // --- Owned and held objects
    cServerSleepPredicate mServerSleepPred;
    cClientSleepPredicate mClientSleepPred;
    cLocalSleepPredicate mLocalSleepPred;
    // The host's sleep pass and the players it walks, kept so that a pass allocates nothing.
    cNetSleepQuery mNetSleepQuery;
    std::vector<std::pair<const cNetworkClientObject2*, Entity*>> mNetSleepPlayers;
    cNetworkGameInfo mGameInfo;
    LobbyClient mLobby;
    cServerListingBrowser mBrowser;
    SteamNetworkPlatform mPlatform;
    cSteamPunchthrough mPunchthrough;
    NatPunchthroughClient mNatPunchthrough;
    // The party first: the friends service asks it who is in a party.
    std::unique_ptr<Party> mParty;
    Party* mPartyService = nullptr;
    std::unique_ptr<FriendsManager> mFriends;
    FriendsManager* mFriendsService = nullptr;
    cShardManager mShardManager;
    cSnapshotCounter mSnapshotCounter;
    cVoiceChat mVoiceChat{*this};
    Firewall mFirewall;
    // Declared after the punchthrough client its threads report to: it goes first.
    UPNPPortMapper mPortMapper;
    std::unique_ptr<RemoteCommandInput> mConsoleInput;
    // The cloud server's backend channel and the reader of its commands, which uses it.
    mutable BackendChannel mBackend;
    bool mBackendConnectTried = false;
    std::unique_ptr<RemoteCommandInterface> mRemoteCommands = std::make_unique<RemoteCommandInterface>(*this);
    RakNet::RPC4 mRPC4;
    // The host's "server_temp" offered to its clients and the client's download of it.
    RakNet::FileListTransfer mFileListTransfer;
    RakNet::DirectoryDeltaTransfer mDirectoryDeltaTransfer{mFileListTransfer};
    VfsIncrementalReader mVfsReader;
    cNetworkFileTransferCB mFileTransferCB{[this] { OnServerResourcesDownloaded(); },
                                           [this](uint16_t setId, const char* reason, const std::string& details) {
                                               OnServerResourcesFailed(setId, reason, details);
                                           }};
    uint16_t mDownloadSetId = RakNet::kInvalidFileListSetId;
    cNetworkMessageChannel mMessageChannel{*this, mRPC4};
    PendingConnection mPendingConnection;
    cMigrationInfo mMigrationInfo;
    std::unique_ptr<RichPresence> mRichPresence;
    std::unique_ptr<cHostedServerData> mHostedData;
    std::unique_ptr<cDedicatedServerProcess> mMasterProcess;
    std::unique_ptr<cDedicatedServerProcess> mSecondProcess;
    std::string mChildProgram;
    std::string mChildWorkingFolder;
    std::chrono::milliseconds mChildStopLimit = kDedicatedServerStopLimit;
    std::unique_ptr<RakNet::RakPeer> mPeer;
    // A script may end the session from a handler the peer runs inside its Receive (a remote
    // call, a replica's construction): the peer is shut down at once but destroyed only after
    // Receive has returned.
    std::unique_ptr<RakNet::RakPeer> mRetiredPeer;
    bool mReceiving = false;
    std::unique_ptr<cNetworkReplicaManager> mReplicaManager = std::make_unique<cNetworkReplicaManager>(*this);
    std::unique_ptr<cPlayerColourPool> mColourPool;
    GameShell* mGame = nullptr;
    Simulation* mSimulation = nullptr;
    Entity* mLocalPlayerEntity = nullptr;
    mutable std::vector<User> mUsers;
    mutable User mFoundUser;
    ReceivedMessage mReceived;
    cPeerGuard mGuard;
};

// The names of the peer's start-up and connection-attempt results, for log lines and details.
const char* StartupResultName(int32_t result);
const char* ConnectionAttemptResultName(int32_t result);
