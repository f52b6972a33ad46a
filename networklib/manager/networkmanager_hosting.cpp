// Where the dedicated server's network manager hosts differently from a client that hosts: its
// options from the command line, the cluster settings it only reads, the friends-only rule, the
// pause decision's shard and empty-world rules, the idle exemptions and its answer to starting a
// cluster. The small differences inside the shared operations ask IsDedicatedHost and IsHostEntry
// where they happen.
#include <strings.h>

#include <mutex>
#include <vector>

#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/hosting/supervisorsignals.h"
#include "simlib/commandlineoptions.h"
#include "systemlib/inifile.h"
#include "systemlib/ipcmanager.h"
#include "transport/rakpeer.h"

namespace {
// What the log shows of a secret setting.
constexpr const char* kMaskedValue = "********";
}  // namespace

NetworkCommandLine MakeNetworkCommandLine(const CommandLineOptions& options) {
    NetworkCommandLine line;
    // Zero stands for an option that was not given.
    if (options.port) line.port = options.port;
    if (options.players) line.players = options.players;
    if (options.tick) line.tick = options.tick;
    if (options.storeAuthenticationPort) line.authenticationPort = options.storeAuthenticationPort;
    if (options.storeMasterServerPort) line.masterServerPort = options.storeMasterServerPort;
    if (options.externalPort) line.externalPort = options.externalPort;
    line.bindAddress = options.bindAddress;
    line.sessionIdentifier = options.sessionIdentifier;
    line.signalPrefix = options.signalPrefix;
    line.connect = options.connectAddress;
    line.password = options.connectPassword;
    line.connectNetId = options.connectNetId.ToString();
    line.connectRowId = options.connectRowId;
    line.connectRegion = options.connectRegion;
    line.friendsOnly = options.friendsOnly;
    line.ownerNetId = options.ownerNetId;
    line.storeNetworkServer = options.storeNetworkServer;
    return line;
}

void cNetworkManager::ApplyCommandLine(const NetworkCommandLine& commandLine) {
    mCommandLine = commandLine;
    mPlatform.SetOwnerNetID(commandLine.ownerNetId);
    mLocked = mDedicated && commandLine.locked;
    // A world its owner's client started votes only when the cluster says so.
    if (mDedicated) mVoteEnabled = !IsStartedByClient();
    ReadSettings();
    StartCloudServerChannel();
}

bool cNetworkManager::AreSupervisorSignalsEnabled() const {
    IPCManager* ipc = GetIPCManager();
    return !mCommandLine.signalPrefix.empty() && ipc && ipc->IsEnabled();
}

void cNetworkManager::SignalSupervisor(const char* suffix) {
    if (mCommandLine.signalPrefix.empty()) return;
    const std::string name = mCommandLine.signalPrefix + suffix;
    if (!AreSupervisorSignalsEnabled()) {
        // Raised during start-up, before the server's signals run: sent after its start signal.
        if (mDedicated) HoldSupervisorSignal(name);
        return;
    }
    IPCManager* ipc = GetIPCManager();
    ipc->SendSignal(ipc->GetSignal(name));
}

namespace {
// At most the few signals of one start-up are held.
constexpr size_t kMaxHeldSignals = 8;
std::mutex gHeldSignalsLock;
std::vector<std::string> gHeldSignals;
}  // namespace

void HoldSupervisorSignal(const std::string& name) {
    std::lock_guard<std::mutex> guard(gHeldSignalsLock);
    if (gHeldSignals.size() < kMaxHeldSignals) gHeldSignals.push_back(name);
}

void SendPendingSupervisorSignals() {
    std::vector<std::string> held;
    {
        std::lock_guard<std::mutex> guard(gHeldSignalsLock);
        held.swap(gHeldSignals);
    }
    IPCManager* ipc = GetIPCManager();
    if (!ipc || !ipc->IsEnabled()) return;
    for (const std::string& name : held) ipc->SendSignal(ipc->GetSignal(name));
}

void cNetworkManager::CheckClusterSettingChange(const char* section, const char* key, const std::string& value) {
    IniFile* cluster = GetClusterIni();
    const char* stored = cluster ? cluster->GetValue(section, key, nullptr) : nullptr;
    if (stored && value == stored) return;
    const bool secret = strcasecmp(key, "cluster_password") == 0;
    NET_LOG("Error trying to change cluster setting (%s->%s) from '%s' to '%s'", section, key,
            secret ? kMaskedValue : (stored ? stored : ""), secret ? kMaskedValue : value.c_str());
}

unsigned short cNetworkManager::IncomingLimit(int32_t players) const {
    // The dedicated server's own entry is no player: it admits the whole limit. A player's slot
    // is taken once it is vouched for, so the transport's cap leaves room beyond the players for
    // the links still introducing themselves and those waiting for their token's check: links
    // that never become players cannot keep a player out (the guard bounds them).
    const int32_t limit = std::max(mDedicated ? players : players - 1, 0) +
                          static_cast<int32_t>(cPeerGuard::kUnintroducedLinks + cPeerGuard::kAwaitingTokenLinks);
    return static_cast<unsigned short>(std::clamp(limit, 0, 65535));
}

bool cNetworkManager::DedicatedFriendsOnly() const {
    // Friends only needs the owner who started this world and said so, and names him.
    return !mClanOnly && !mLanOnly && IsStartedByClient() && mFriendsService->AllowsFriendsOnlyGames() &&
           mCommandLine.friendsOnly && !mCommandLine.ownerNetId.IsEmpty();
}

bool cNetworkManager::DedicatedKeepsRunning() const {
    if (mShardManager.GetRole() == cShardManager::kSecondary)
        return !mShardManager.IsMasterUnavailable() || mShardManager.IsSecondaryWaiting();
    if (!mPauseWhenEmpty) return true;
    return mShardManager.GetRole() == cShardManager::kMaster && mShardManager.IsAnyPlayerElsewhere();
}

bool cNetworkManager::IsIdleExemptOnDedicated(const cNetworkClientObject2& client) const {
    const std::string& userId = client.GetUserId();
    if (userId.empty()) return false;
    if (IsStartedByClient() && userId == GetLocalUserID()) return true;
    return mCommandLine.cloudServer && userId == mCommandLine.cloudServerInitiator;
}

bool cNetworkManager::StartDedicatedServers(uint32_t slot, bool sharded, bool friendsOnly) {
    if (!mDedicated) return StartChildServers(slot, sharded, friendsOnly);
    // A dedicated server hosts its one world itself; the cluster's other worlds are processes of
    // their own that the client starts.
    if (sharded) {
        NET_LOG("[Warning] A dedicated server hosts one world; no cluster is started.");
        return false;
    }
    return StartServerInSlot(slot, friendsOnly);
}

bool cNetworkManager::StartServerInSlot(uint32_t slot, bool friendsOnly) {
    SetFriendsOnly(friendsOnly);
    SetClusterSlot(slot);
    IniFile* cluster = GetClusterIni();
    const char* offline = cluster ? cluster->GetValue("NETWORK", "offline_cluster", nullptr) : nullptr;
    SetOnlineMode(!(offline && strcasecmp(offline, "true") == 0));
    return StartServer();
}

void cNetworkManager::ApplyMasterSettings(const std::string& name, const std::string& description, int32_t maxPlayers,
                                          bool lanOnly) {
    mClusterName = name;
    mClusterDescription = description;
    mLanOnly = lanOnly;
    AssignMaxPlayers(maxPlayers);
    UpdateOfflinePingResponse(true);
}

void cNetworkManager::MarkPlayersDirty() {
    if (mHostedData) mHostedData->mPlayersDirty = true;
}

std::string cNetworkManager::GetHostedWorldGenData() const {
    return mHostedData ? mHostedData->mWorldGenData : std::string();
}
