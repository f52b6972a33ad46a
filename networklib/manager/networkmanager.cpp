#include "networklib/manager/networkmanager.h"
#include "networklib/listings/masterserverbroadcast.h"

#include <algorithm>
#include <atomic>

#include <lua.hpp>

#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/hosting/playercolourpool.h"
#include "networklib/store/cloudsynchost.h"
#include "networklib/store/steamfriendsmanager.h"
#include "networklib/store/steamparty.h"
#include "simlib/gameshell.h"
#include "simlib/luahost.h"
#include "simlib/simulation.h"
#include "systemlib/inifile.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/modworkshop.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "systemlib/timer.h"
#include "transport/gettime.h"
#include "transport/rakpeer.h"
#include "util/event.h"

namespace {
std::atomic<cNetworkManager*> gProcessManager{nullptr};
}  // namespace

namespace {
template <size_t N>
const char* NameOf(const char* const (&names)[N], int32_t result) {
    return result >= 0 && result < static_cast<int32_t>(N) ? names[result] : "UNKNOWN";
}
}  // namespace

const char* StartupResultName(int32_t result) {
    return RakNet::StartupResultToString(static_cast<RakNet::StartupResult>(result));
}

const char* ConnectionAttemptResultName(int32_t result) {
    static const char* const kNames[] = {
        "CONNECTION_ATTEMPT_STARTED",
        "INVALID_PARAMETER",
        "CANNOT_RESOLVE_DOMAIN_NAME",
        "ALREADY_CONNECTED_TO_ENDPOINT",
        "CONNECTION_ATTEMPT_ALREADY_IN_PROGRESS",
        "SECURITY_INITIALIZATION_FAILED",
    };
    return NameOf(kNames, result);
}

cNetworkManager* cNetworkManager::Get() { return gProcessManager.load(); }
void cNetworkManager::SetInstance(cNetworkManager* manager) {
    cNetworkManager* previous = gProcessManager.exchange(manager);
    InstallCloudSyncHost(manager);
    // The online services follow the process's manager; a fake of a test stays while none is set.
    if (manager)
        InstallOnlineNetwork(manager);
    else if (previous && &GetOnlineNetwork() == previous)
        InstallOnlineNetwork(nullptr);
}

cNetworkManager::cNetworkManager(const NetworkCommandLine& commandLine)
    : mDedicated(IsDedicatedServer()),
      mCommandLine(commandLine),
      mServerSleepPred(*this),
      mBrowser(mLobby),
      mPunchthrough(*this),
      mParty(CreateParty(mDedicated, this)),
      mPartyService(mParty.get()),
      mFriends(CreateFriendsManager(mDedicated, IsStartedByClient(), mParty.get(), this)),
      mFriendsService(mFriends.get()),
      mShardManager(*this),
      mRichPresence(CreateRichPresence(mDedicated)) {
    // Nobody reaches a manager that is still being built.
    SetInstance(nullptr);
    GetTimeStamp(mChatClockStart);
    // The lobby row of a hosted master goes on to its secondaries.
    mBrowser.GetBroadcast().SetRegistrationListener(&mShardManager);
    NET_LOG("Platform: %u", mPlatform.GetPlatformId());
    SetTickRate(15);
    mLocked = mDedicated && mCommandLine.locked;
    if (mDedicated) mVoteEnabled = !IsStartedByClient();
    ReadSettings();
    // The dedicated server joins no other server, and its application reads its console.
    if (!mDedicated) {
        NetID target;
        const bool hasNetId = !mCommandLine.connectNetId.empty() &&
                              target.FromString(mCommandLine.connectNetId.c_str(), mCommandLine.connectNetId.size());
        if (!mCommandLine.connect.empty() || hasNetId)
            OnDirectJoinRequested(mCommandLine.connect, mCommandLine.password, target, mCommandLine.connectRowId,
                                  mCommandLine.connectRegion);
    }
    mFirewall.AuthorizeApp();
    OpenChatLog();
    if (!mDedicated && mCommandLine.consoleInput >= 0 && IsConsoleEnabledBySettings()) {
        mConsoleInput = std::make_unique<RemoteCommandInput>(mCommandLine.consoleInput);
        mConsoleInput->Start();
    }
    StartCloudServerChannel();
}

cNetworkManager::~cNetworkManager() {
    // The reader may be waiting for a line: it notices the stop within its poll interval.
    mConsoleInput.reset();
    mRemoteCommands->Join();
    mBrowser.GetBroadcast().SetRegistrationListener(nullptr);
    // A zipped shard takes its chat log into its archive while the session still holds it.
    CloseChatLog();
    ShutdownNetwork(false);
    // No mapping thread may report to the punchthrough client once the manager goes.
    mPortMapper.Stop();
    mBrowser.Shutdown();
    cNetworkManager* self = this;
    gProcessManager.compare_exchange_strong(self, nullptr);
    if (&GetOnlineNetwork() == this) InstallOnlineNetwork(nullptr);
}

void cNetworkManager::SetGame(GameShell* game) {
    mGame = game;
    mReplicaManager->SetGame(game);
    if (!game) return;
    StartCloudServerChannel();
    // A dedicated server admits and refuses users from its first frame on, so its lists are
    // read now; the pings it measures go to its save folder, but it never reads them back.
    if (IsDedicatedServer()) {
        LoadPermissionLists();
        mBrowser.AttachPingCache();
    } else {
        mBrowser.LoadPingCache();
    }
}

void cNetworkManager::CreatePeer() {
    ShutdownNetwork(false);
    mAllowIncomingConnections = true;
    mPeer = std::make_unique<RakNet::RakPeer>();
    mPeer->AttachPlugin(mReplicaManager.get());
    mPeer->AttachPlugin(&mRPC4);
    mPeer->AttachPlugin(&mFileListTransfer);
    mPeer->AttachPlugin(&mDirectoryDeltaTransfer);
    mFileListTransfer.SetIncrementalReader(&mVfsReader);
    mFileListTransfer.SetChunkSize(RakNet::FileListTransfer::kDefaultChunkSize);
    mDirectoryDeltaTransfer.ClearUploads();
    // The host's files go to the users it admitted, never to a link that has only proved the
    // password.
    mDirectoryDeltaTransfer.SetRequestFilter([this](const RakNet::RakNetGUID& requester) {
        const cNetworkClientObject2* client = GetClientObjectByGUID(requester);
        return client && client->IsAuthenticated();
    });
    mPortMapper.SetPeer(mPeer.get());
    mPeer->SetSplitMessageProgressInterval(100);
}

bool cNetworkManager::StartServer() {
    IniFileSet* inis = GetIniFileSet();
    if (inis && (!inis->GetClusterIni() || !inis->GetServerIni())) {
        NET_LOG("[Warning] No Cluster set, defaulting to cluster 1.");
        SetClusterSlot(1);
    }
    ReadSettings();
    CreatePeer();

    const bool hadClan = !mClanID.IsEmpty() || mClanOnly || mClanAdmins;
    if (mOnlineMode && mDedicated) {
        mFriendsOnly = DedicatedFriendsOnly();
    } else if (mOnlineMode) {
        if (!mClanID.IsEmpty() && !mFriendsService->IsInClan(mClanID)) {
            NET_LOG("[Warning] You do not belong to clan (%s); Ignoring clan settings.", mClanID.ToString().c_str());
            mClanID.Clear();
            mClanOnly = mClanAdmins = false;
        }
    } else {
        if (hadClan) NET_LOG("[Warning] Ignoring clan settings in offline mode.");
        mClanID.Clear();
        mClanOnly = mClanAdmins = false;
        if (mFriendsOnly) NET_LOG("[Warning] Ignoring friends only setting in offline mode.");
        mFriendsOnly = false;
        if (!mLanOnly) NET_LOG("[Warning] Forcing LAN only setting in offline mode.");
        mLanOnly = true;
    }
    // Port 0 asks for any free port and stays.
    if (mLanOnly && mServerPort != 0 && (mServerPort < kLanOnlyFirstPort || mServerPort > kLanOnlyLastPort)) {
        const std::string stars(62, '*');
        NET_LOG("%s", stars.c_str());
        NET_LOG("[Warning] Invalid port selection: %hu", mServerPort);
        NET_LOG("LAN only servers must use a port in the range of [%i, %i]", kLanOnlyFirstPort, kLanOnlyLastPort);
        NET_LOG("Setting server port to : %i", kDefaultServerPort);
        NET_LOG("%s", stars.c_str());
        mServerPort = kDefaultServerPort;
    }
    const auto yes = [](bool b) { return b ? "true" : "false"; };
    NET_LOG("About to start a server with the following settings:");
    NET_LOG("  Dedicated: %s", yes(mDedicated));
    NET_LOG("  Online: %s", yes(mOnlineMode));
    NET_LOG("  Passworded: %s", yes(!mClusterPassword.empty()));
    NET_LOG("  ServerPort: %d", mServerPort);
    NET_LOG("  SteamAuthPort: %d", mAuthenticationPort);
    NET_LOG("  SteamMasterServerPort: %d", mMasterServerPort);
    NET_LOG("  ClanID: %s", yes(!mClanID.IsEmpty()));
    NET_LOG("  ClanOnly: %s", yes(mClanOnly));
    NET_LOG("  ClanAdmin: %s", yes(mClanAdmins));
    NET_LOG("  LanOnly: %s", yes(mLanOnly));
    NET_LOG("  FriendsOnly: %s", yes(mFriendsOnly));
    NET_LOG("  EnableAutosaver: %s", yes(mAutosaverEnabled));
    NET_LOG("  EncodeUserPath: %s", yes(mEncodeUserPath));
    NET_LOG("  PVP: %s", yes(mPvp));
    NET_LOG("  MaxPlayers: %d", mMaxPlayers);
    NET_LOG("  GameMode: %s%s", mGameMode.c_str(), "");
    NET_LOG("  OverridenDNS: %s", mCustomDNS.c_str());
    NET_LOG("  PauseWhenEmpty: %s", yes(mPauseWhenEmpty));
    NET_LOG("  IdleTimeout: %us", static_cast<unsigned>(mIdleTimeout + 0.5f));
    NET_LOG("  VoteEnabled: %s", yes(mVoteEnabled));
    NET_LOG("  InternetBroadcasting: %s", yes(mBrowser.IsBroadcasting()));
    mFirewall.IsPortOpen(mServerPort, Firewall::kUDP);

    mInNetworkGame = true;
    mIsServer = true;
    mIsClient = false;
    ApplyTickRateToReplication();
    mHostedData = std::make_unique<cHostedServerData>();
    mConnectionState = kConnecting;
    mReplicaManager->UseHostIdRange();

    mPeer->SetIncomingPassword(mClusterPassword.data(), static_cast<int>(mClusterPassword.size()));
    mPeer->SetTimeoutTime(static_cast<RakNet::TimeMS>(mConnectionTimeout), RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    mPeer->SetMaximumIncomingConnections(IncomingLimit(mMaxPlayers));
    // Clients are strangers: the transport's own budget is only for the trusted shard links.
    mPeer->SetMaximumIncomingMessageSize(mMaxClientMessageSize);
    if (mDedicated) mShardManager.StartShardMode(false);
    mPeer->SetOccasionalPing(true);
    mPeer->SetUnreliableTimeout(8000);
    ReadServerModInfo();
    // A cloud server may let the system choose its port; it then hosts on the one it got.
    const bool systemPort = mDedicated && mCommandLine.cloudServerOsBindPort;
    RakNet::SocketDescriptor socket(systemPort ? 0 : mServerPort, mCommandLine.bindAddress.c_str());
    const RakNet::StartupResult started = mPeer->Startup(512, &socket, 1);
    if (started != RakNet::RAKNET_STARTED) {
        const char* name = StartupResultName(started);
        NET_LOG("[Error] Server failed to start!");
        NET_LOG("Unhandled exception during server startup: RakNet UDP startup failed: %s (%u)", name,
                static_cast<unsigned>(started));
        // The user's next question: which port (another server may hold it).
        NET_LOG("[Error] The server could not use port %hu: %s", socket.port, name);
        ShutdownNetwork(false);
        DispatchNetworkDisconnect("ID_GLR_INITIALIZATION_FAILED", name, false, false);
        SignalSupervisor(started == RakNet::SOCKET_PORT_ALREADY_IN_USE ? kSignalErrPort : kSignalErrStartup);
        mHostingFailed = true;
        return false;
    }
    mHostingFailed = false;
    mSnapshotCounter.OnServerStarted();
    mGameInfo.mHostGUID = mPeer->GetMyGUID();
    mGameInfo.mHostAddress = mPeer->GetMyBoundAddress();
    if (systemPort) mServerPort = mGameInfo.mHostAddress.GetPort();
    NET_LOG("%s Server Started on port: %hu", mOnlineMode ? "Online" : "Lan", mGameInfo.mHostAddress.GetPort());
    if (mOnlineMode) {
        mPortMapper.OpenUPNP(mNatPunchthrough, mServerPort);
        mPortMapper.OpenUPNP(mNatPunchthrough, mMasterServerPort);
        mPunchthrough.AttachToPeer(mPeer.get());
    }

    mGameInfo.mListing.host = GetLocalUserID();
    mColourPool = std::make_unique<cPlayerColourPool>(mSimulation ? mSimulation->GetLuaState() : nullptr);
    auto own = std::make_unique<cNetworkClientObject2>(mGameInfo.mHostGUID);
    own->SetName(GetLocalUserName());
    own->SetNetID(mPunchthrough.GetLocalNetID());
    own->SetUserID(GetLocalUserID());
    own->SetServerAdmin(true);
    own->SetLANClient(true);
    own->SetMigratingIn(false);
    own->GetListing().SetEventLevel(GetOwnEventLevel());
    CopyInventoryToListing(*own);
    own->MarkAuthenticated();
    GetClientMetricsData(own->GetMetrics());
    own->MarkReadyAndJoined();
    AssignClientSlot(std::move(own));

    UpdateOfflinePingResponse(true);
    FillServerListing(mGameInfo.mListing);
    return true;
}

void cNetworkManager::ShutdownNetwork(bool keepRole) {
    // Temporary mods fetched for the session that ends are not wanted any more.
    if (ModWorkshopFacade* workshop = GetModWorkshop()) workshop->CancelPendingDownloads();
    mWorldLoaded = false;
    mConnectionState = kIdle;
    mLoadingState = 0;
    mBrowser.StopBroadcast();
    mBrowser.StopSearch();
    mPunchthrough.DetachFromPeer();
    mShardManager.StopShardMode(false);

    const bool server = mIsServer;
    const auto destroyClients = [this] {
        while (!mGameInfo.mClientObjects.empty()) DestroyClientObject(mGameInfo.mClientObjects.begin()->first, true);
    };
    if (server) destroyClients();
    if (mPeer) {
        if (mPeer->IsActive()) mPeer->Shutdown(250, 0, RakNet::LOW_PRIORITY);
        mPeer->DetachPlugin(&mRPC4);
        mPeer->DetachPlugin(mReplicaManager.get());
        mPeer->DetachPlugin(&mDirectoryDeltaTransfer);
        mPeer->DetachPlugin(&mFileListTransfer);
        mPortMapper.SetPeer(nullptr);
        // Only the peer whose Receive is running must outlive this call.
        if (mReceiving && !mRetiredPeer)
            mRetiredPeer = std::move(mPeer);
        else
            mPeer.reset();
    }
    if (!server) destroyClients();
    // What the guard held of this session's connections goes with it; a token check still running
    // answers into nothing.
    mGuard.EndSession();
    mReplicaManager->Clear();
    mColourPool.reset();

    mLocalPlayerEntity = nullptr;
    mHostedData.reset();
    mGameInfo.Reset();
    ++mClientObjectsRevision;
    if (!mDedicated) mCloudServerId.clear();
    mReadyLineSent = false;
    mSessionIdentifier.clear();
    mCacheSessionIdentifier.clear();
    mLoggedSessionIdentifier.clear();
    mGameSessionToken.clear();
    mUsersInWorld.clear();
    mDuplicateJoins.clear();
    mWorldFlags = 0;
    mInNetworkGame = false;
    mSnapshotCounter.OnSessionEnded();
    if (!keepRole) mIsServer = mIsClient = false;
    if (!mMigrationInfo.IsActive()) mVoiceChat.ClearMuted();
    // The dedicated server's save path is always its shard's; it runs no cluster of its own.
    if (mDedicated) return;
    PersistentStorage::SetSavePathOverride(std::string());
    mRunningClusterName.clear();
}

bool cNetworkManager::StartClient(bool silent, const std::string& address) {
    return InitClientConnection(silent, address, kDefaultServerPort, RakNet::UNASSIGNED_RAKNET_GUID, std::string(),
                                NetID());
}

void cNetworkManager::PushNetworkDisconnectEvent(const std::string& reason, bool reset, bool keep,
                                                 const char* details) {
    // The session ends before the scripts hear of it: what they do then is not undone.
    if (!keep) ShutdownNetwork(reset);
    DispatchNetworkDisconnect(reason, details, keep, reset);
}

void cNetworkManager::DispatchNetworkDisconnect(const std::string& reason, const char* details, bool keep, bool reset) {
    NET_LOG("PushNetworkDisconnectEvent With Reason: \"%s\", reset: %s", reason.c_str(), reset ? "true" : "false");
    if (details) NET_LOG("Details: %s", details);
    cEventDispatcher* dispatcher = mGame ? mGame->GetSecondEventDispatcher() : nullptr;
    if (!dispatcher) return;
    cEvent event;
    event.type = kEventNetworkDisconnect;
    event.mText = reason;
    event.mHasDetails = details != nullptr;
    if (details) event.mDetails = details;
    event.mKeep = keep;
    event.mReset = reset;
    dispatcher->Dispatch(event);
}

void cNetworkManager::SetPopupDialogDuringUpdateReason(const std::string& reason) {
    NET_LOG("SetPopupDialogDuringUpdateReason( %s )", reason.c_str());
    mPopupReason = reason;
}

void cNetworkManager::ForceAuthenticationDialog() {
    NET_LOG("ForceAuthenticationDialog");
    CallScriptGlobal("ForceAuthenticationDialog");
}

void cNetworkManager::CallScriptGlobal(const char* name) {
    if (PushScriptFunction(name)) mSimulation->CallLua(0, 0);
}

void cNetworkManager::CallScriptEvent(const char* name, const std::function<int(lua_State*)>& pushArgs) {
    if (!PushScriptFunction(name)) return;
    const int arguments = pushArgs ? pushArgs(mSimulation->GetLuaState()) : 0;
    mSimulation->CallLua(arguments, 0);
}

bool cNetworkManager::PushScriptFunction(const char* name) {
    if (!mSimulation || !mSimulation->GetLuaState()) return false;
    lua_State* L = mSimulation->GetLuaState();
    lua_getglobal(L, name);
    // Calling a missing function would be a script error, which freezes the world; a script set
    // that leaves out one of these events just does not hear of it.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Network: the scripts have no function %s", name);
        return false;
    }
    return true;
}

void cNetworkManager::CloseConnectionWithReason(const RakNet::RakNetGUID& connection, uint8_t reason) {
    CloseConnectionWithReason(connection, reason, false);
}

void cNetworkManager::CloseConnectionWithReason(const RakNet::AddressOrGUID& target, uint8_t reason, bool immediate) {
    if (!mPeer) return;
    // A close the host decides outside any sender's message (a deadline, the account service's
    // answer) still counts against the peer it closes: floods of links end this way too.
    std::optional<PeerLogScope> peerLines;
    if (PeerName current; !PeerLogScope::Current(current) && target.rakNetGuid.IsAssigned())
        peerLines.emplace(GetPeerLogName(target.rakNetGuid, mPeer->GetSystemAddressFromGuid(target.rakNetGuid)));
    // The line is about the connection closed, whatever message closes it.
    NetLinkScope linkLines(mIsServer ? mGuard.GetLinkLines() : nullptr, target.rakNetGuid.g);
    NET_LOG("CloseConnectionWithReason: %s", MessageIDToString(reason) ? MessageIDToString(reason) : "UNKNOWN");
    mPeer->CloseConnectionWithReason(target, reason, immediate);
}
