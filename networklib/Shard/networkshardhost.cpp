/*
 * Answers the shard manager by passing its requests on to the network manager, the settings
 * documents, the script state and the save storage. The simulation, the settings and the client
 * objects are looked up again at each call and not kept, because they may be absent; a request
 * then gives false, null, zero or an empty value, or does nothing. Requests about one player go
 * from the user id to the client object and from there to its connection or listing. File access
 * collects its result through callbacks that write into locals of the calling method.
 */
#include "networklib/Shard/networkshardhost.h"

#include <chrono>
#include <cmath>

#include <lua.hpp>

#include "networklib/messages/gamemessageids.h"
#include "networklib/hosting/localsubnets.h"
#include "networklib/listings/masterserverbroadcast.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/hosting/playercolourpool.h"
#include "networklib/saves/sessionfolders.h"
#include "networklib/saves/sessionsnapshots.h"
#include "networklib/saves/snapshotlocation.h"
#include "simlib/accountservice.h"
#include "simlib/luaquerycallback.h"
#include "simlib/metricsconfig.h"
#include "simlib/commandlineoptions.h"
#include "simlib/simulation.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"

bool NetworkShardHost::IsDedicatedServer() const { return mNetwork.IsDedicatedHost(); }

// Null when the process has no settings set, so callers have to test the pointer before they read
// from it.
IniFile* NetworkShardHost::GetServerIni() {
    IniFileSet* inis = GetIniFileSet();
    return inis ? inis->GetServerIni() : nullptr;
}

IniFile* NetworkShardHost::GetClusterIni() {
    IniFileSet* inis = GetIniFileSet();
    return inis ? inis->GetClusterIni() : nullptr;
}

bool NetworkShardHost::SaveServerIni() {
    IniFileSet* inis = GetIniFileSet();
    // A missing settings set counts as a failed save.
    return inis && inis->SaveServer();
}

uint16_t NetworkShardHost::GetMasterPortOverride() const { return GetCommandLineOptions().masterPort; }

uint32_t NetworkShardHost::GetGameTimeMs() const {
    const Simulation* simulation = mNetwork.GetSimulation();
    if (!simulation) return 0;
    // A 32-bit counter of milliseconds: it wraps, and the manager compares by subtraction.
    const double ms = std::floor(static_cast<double>(simulation->GetSimulationTime()) * 1000.0);
    // Negative time is clamped to 0. The step through 64 bits is needed because converting a
    // double too large for 32 bits directly is undefined, while narrowing an integer wraps:
    // 4294967.5 s is 4294967500 ms and becomes 204.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::max(ms, 0.0)));
}

double NetworkShardHost::GetSeconds() const {
    // The steady clock does not jump when the system time is set, and it does not depend on a
    // simulation. Its starting point is arbitrary, so just the difference between two readings has
    // a meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool NetworkShardHost::AreSignalsEnabled() const { return mNetwork.AreSupervisorSignalsEnabled(); }

void NetworkShardHost::SendSignal(const char* suffix) { mNetwork.SignalSupervisor(suffix); }

namespace {

// The script global of that name pushed for a call; false (nothing pushed) when it is no function.
bool PushFunction(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    if (lua_isfunction(L, -1)) return true;
    // lua_getglobal pushes a value even for an unknown name (nil), so it has to come off again to
    // keep the stack balanced.
    lua_pop(L, 1);
    return false;
}

}  // namespace

// Lua expects the function below its arguments, so it is pushed first and the arguments follow in
// order. Without a script state or a function of that name the answer is false and nothing stays
// on the stack.
bool NetworkShardHost::CallScript(const char* function, const std::vector<ShardScriptValue>& arguments) {
    Simulation* simulation = mNetwork.GetSimulation();
    lua_State* L = simulation ? simulation->GetLuaState() : nullptr;
    if (!L || !PushFunction(L, function)) return false;
    for (const ShardScriptValue& argument : arguments) {
        // The text is pushed with its length, so zero bytes inside it survive. A value that is
        // neither text nor number must be a bool, or std::get would throw.
        if (const std::string* text = std::get_if<std::string>(&argument))
            lua_pushlstring(L, text->data(), text->size());
        else if (const double* number = std::get_if<double>(&argument))
            lua_pushnumber(L, *number);
        else
            lua_pushboolean(L, std::get<bool>(argument));
    }
    // The count has to equal the number of values pushed above, since Lua finds the function by
    // counting down past the arguments.
    return simulation->CallLua(static_cast<int>(arguments.size()), 0);
}

// The event is addressed to the entity whose GUID is held by the script table TheWorld. Without a
// script state or a world table it is dropped.
void NetworkShardHost::PushWorldEvent(const char* event) {
    Simulation* simulation = mNetwork.GetSimulation();
    lua_State* L = simulation ? simulation->GetLuaState() : nullptr;
    if (!L) return;
    lua_getglobal(L, "TheWorld");
    const bool world = lua_istable(L, -1);
    double guid = 0.0;
    if (world) {
        lua_getfield(L, -1, "GUID");
        // lua_tonumber gives 0 when the field is missing or is no number.
        guid = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    // Removes the global itself, table or not, so the stack is back at its entry height before the
    // event goes out.
    lua_pop(L, 1);
    if (world) simulation->PushEntityEvent(event, static_cast<uint32_t>(guid));
}

void NetworkShardHost::RequestQuit() {
    if (Simulation* simulation = mNetwork.GetSimulation()) simulation->RequestQuit();
}

bool NetworkShardHost::IsServer() const { return mNetwork.IsServer(); }

bool NetworkShardHost::IsOnlineMode() const { return mNetwork.IsOnlineMode(); }

bool NetworkShardHost::IsSessionRunning() const { return mNetwork.GetConnectionState() == cNetworkManager::kInGame; }

bool NetworkShardHost::IsWorldPaused() const {
    const Simulation* simulation = mNetwork.GetSimulation();
    // Without a simulation the world counts as not paused.
    return simulation && simulation->IsPaused();
}

uint16_t NetworkShardHost::GetServerPort() const { return mNetwork.GetServerPort(); }

uint16_t NetworkShardHost::GetExternalPort() const { return mNetwork.GetExternalPort(); }

std::string NetworkShardHost::GetGameMode() const { return mNetwork.GetGameMode(); }

std::string NetworkShardHost::GetSessionIdentifier() const { return mNetwork.GetSessionIdentifier(); }

std::string NetworkShardHost::GetServerTags() const { return mNetwork.GetServerTags(); }

std::string NetworkShardHost::GetWorldGenData() const { return mNetwork.GetHostedWorldGenData(); }

std::string NetworkShardHost::GetClusterName() const { return mNetwork.GetClusterName(); }

std::string NetworkShardHost::GetClusterDescription() const { return mNetwork.GetClusterDescription(); }

int32_t NetworkShardHost::GetMaxPlayers() const { return mNetwork.GetMaxPlayers(); }

bool NetworkShardHost::IsLanOnly() const { return mNetwork.GetLanOnly(); }

void NetworkShardHost::ApplyMasterInfo(const std::string& clusterName, const std::string& clusterDescription,
                                       int32_t maxPlayers, bool lanOnly) {
    mNetwork.ApplyMasterSettings(clusterName, clusterDescription, maxPlayers, lanOnly);
}

void NetworkShardHost::SetClusterPassword(const std::string& password) { mNetwork.SetClusterPassword(password, false); }

void NetworkShardHost::SetMaxIncomingConnections(bool unlimited) { mNetwork.SetMaxIncomingConnections(unlimited); }

bool NetworkShardHost::IsIPOnSameLAN(const std::string& ip) const {
    // The leading :: selects the free function; the plain name would find this method, which takes
    // one argument.
    return ::IsIPOnSameLAN(ip, mNetwork.IsLANDebugging());
}

bool NetworkShardHost::WillRegisterInLobby() const {
    cServerListingBrowser& browser = mNetwork.GetBrowser();
    // Broadcasting being switched on is not enough: a broadcast that has failed for good rules
    // registration out as well.
    return browser.IsBroadcasting() && !browser.GetBroadcast().IsFatal();
}

void NetworkShardHost::SetBroadcasting(bool on) { mNetwork.GetBrowser().SetBroadcasting(on); }

void NetworkShardHost::CloseAllPlayerConnections(uint8_t reason) {
    // The GUIDs are gathered before the first close, so that a close which removes a client object
    // cannot invalidate the iteration. The host's own entry is left out and keeps its connection.
    std::vector<RakNet::RakNetGUID> players;
    for (const auto& [guid, client] : mNetwork.GetClientObjects())
        if (guid != mNetwork.GetGameInfo().mHostGUID) players.push_back(guid);
    for (const RakNet::RakNetGUID& guid : players) mNetwork.CloseConnectionWithReason(guid, reason);
}

// Builds a new list at each call. The pointers lead to the listings of the client objects and not
// to copies, so they must not be used after a client is gone. The host's entry and clients that
// have no user id yet are skipped.
std::vector<cPlayerListingData*> NetworkShardHost::RefreshLocalPlayerListings() {
    std::vector<cPlayerListingData*> listings;
    for (const auto& [guid, client] : mNetwork.GetClientObjects()) {
        if (mNetwork.IsHostEntry(guid) || client->GetUserId().empty()) continue;
        listings.push_back(&client->GetListing());
    }
    return listings;
}

const cPlayerListingData* NetworkShardHost::GetClientListing(const std::string& userId) const {
    const cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId);
    return client ? &client->GetListing() : nullptr;
}

bool NetworkShardHost::IsUserInWorld(const std::string& userId) const { return mNetwork.IsUserInWorld(userId); }

void NetworkShardHost::MarkPlayerListingDirty() { mNetwork.MarkPlayersDirty(); }

void NetworkShardHost::CompleteClientAuthentication(const std::string& userId, bool admin) {
    // The client's own admin right, settled when it authenticated, stays.
    const cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId);
    // The two rights are combined with or, so a false from the caller cannot take away a right the
    // client already has. For an unknown user the caller's value is passed on alone.
    mNetwork.ClientAuthenticationComplete(userId, admin || (client && client->IsServerAdmin()));
}

void NetworkShardHost::CloseClientConnection(const std::string& userId, uint8_t reason) {
    if (const cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId))
        mNetwork.CloseConnectionWithReason(client->GetOwner(), reason);
}

void NetworkShardHost::OnShardGamePacket(uint8_t id, RakNet::BitStream& payload) {
    mNetwork.GetMessageChannel().ReplayFromShard(id, payload);
}

void NetworkShardHost::OnShardVoicePacket(RakNet::BitStream& payload) {
    mNetwork.GetVoiceChat().OnShardVoicePacket(payload);
}

void NetworkShardHost::SendPlayerLeftEvent(const cPlayerListingData& listing) {
    // Name and colour come from the listing, and the unassigned GUID is passed in place of a
    // connection.
    mNetwork.SendLeaveAnnouncement(listing.GetName(), listing.GetColour(), cNetworkManager::kLeaveLeft,
                                   RakNet::UNASSIGNED_RAKNET_GUID);
}

std::string NetworkShardHost::GetClusterPassword() const { return mNetwork.GetClusterPassword(); }

// Fills a copy of the client's state at this moment. For an unknown user the default state is
// returned, so exists has to be tested before the other fields mean anything.
ShardHost::ClientState NetworkShardHost::GetClientState(const std::string& userId) const {
    ClientState state;
    const cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId);
    if (!client) return state;
    state.exists = true;
    state.guid = client->GetOwner();
    state.inWorld = client->GetPlayerEntity() != nullptr;
    state.migrationStarted = client->IsMigratingOut();
    state.pendingMigration = client->IsRemoteShardClient();
    // Stored the other way round: the client reports that setup is pending, the state that it is
    // complete.
    state.setupComplete = !client->IsSetupPending();
    state.onLan = client->IsLANClient();
    return state;
}

std::string NetworkShardHost::GetUserIdByGuid(const RakNet::RakNetGUID& guid) const {
    const cNetworkClientObject2* client = mNetwork.GetClientObjectByGUID(guid);
    // An unknown GUID gives an empty string, the same answer as a client without a user id.
    return client ? client->GetUserId() : std::string();
}

void NetworkShardHost::SetMigrationStarted(const std::string& userId, bool started) {
    if (cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId)) client->SetMigratingOut(started);
}

// Walks through the client objects one by one, and the host's entry is not left out of the search.
bool NetworkShardHost::HasClientWithNetId(const NetID& netId) const {
    for (const auto& [guid, client] : mNetwork.GetClientObjects())
        if (client->GetListing().GetNetID() == netId) return true;
    return false;
}

void NetworkShardHost::SetColourOwner(const std::string& userId, uint32_t colour) {
    if (cPlayerColourPool* pool = mNetwork.GetColourPool()) pool->SetColourOwner(userId, colour);
}

void NetworkShardHost::SendMigrationToClient(const std::string& userId, const RakNet::BitStream& message) {
    const cNetworkClientObject2* client = mNetwork.GetClientObjectByUserID(userId);
    if (!client) return;
    // Copied by value, so the close below does not need the client object to be still there after
    // the send.
    const RakNet::RakNetGUID owner = client->GetOwner();
    // Has to come before the close, as the message travels over the connection that is then shut.
    mNetwork.SendShardPacketToClient(*client, message);
    // The client expects this close: it announces no departure.
    mNetwork.CloseConnectionWithReason(owner, ID_GLR_SHARD_SILENT_DISCONNECT, false);
}

// The request is sent with no callback, so the caller does not learn whether it arrived. Without a
// simulation the metric is dropped.
void NetworkShardHost::PostMetric(const std::string& json) {
    Simulation* simulation = mNetwork.GetSimulation();
    if (!simulation) return;
    constexpr int kMetricTimeoutSeconds = 5;
    GetLuaQueryCallbackTable().PostWebQuery(simulation, LuaQueryCallbackTable::kNoCallback,
                                            GetMetricsConfig().GetEndpoint(), "POST", json, kMetricTimeoutSeconds,
                                            std::string());
}

// Extends the current session folder in place with the user's part; without a current session
// folder the result is empty.
std::optional<std::string> NetworkShardHost::GetUserSessionFolder(const std::string& userId) const {
    std::optional<std::string> folder = SessionFolders::Current(mNetwork);
    if (folder) SessionFolders::AppendServerAwareUser(mNetwork, *folder, userId);
    return folder;
}

uint32_t NetworkShardHost::GetCurrentSnapshot() const { return mNetwork.GetSnapshotCounter().GetCurrent(); }

std::optional<uint32_t> NetworkShardHost::FindNewestSnapshot(const std::string& folder) const {
    return GetSessionSnapshotFile(folder, 1, UINT32_MAX);
}

namespace {

// Receives the outcome of one read and lives on the stack of LoadSaveFile for the duration of that
// call.
struct FileRead {
    bool success = false;
    std::string bytes;
};

void OnFileRead(void* target, bool success, const char*, const uint8_t* data, int32_t size, int32_t, void*) {
    auto& read = *static_cast<FileRead*>(target);
    read.success = success;
    // The bytes are copied out of the storage buffer. An empty file leaves them empty while
    // success stays true, so the two cases can be told apart by the flag.
    if (success && data && size > 0) read.bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

void OnFileWritten(void* target, bool success, const char*, const uint8_t*, int32_t, int32_t, void*) {
    *static_cast<bool*>(target) = success;
}

}  // namespace

// The callback writes into a local that is read directly after Load, so it has to run before Load
// returns. The caller's bytes are replaced in either case: a failed read leaves them empty.
bool NetworkShardHost::LoadSaveFile(const std::string& path, std::string& bytes) {
    FileRead read;
    const StorageCallback loaded{&read, &OnFileRead};
    SnapshotLocation::SavePath().Load(path, &loaded, 0, nullptr);
    bytes = std::move(read.bytes);
    return read.success;
}

bool NetworkShardHost::SaveSaveFile(const std::string& path, const std::string& bytes) {
    // For "a/b/c" the folder part is "a/b"; a path without a slash needs no folder and skips the
    // step.
    const size_t slash = path.rfind('/');
    // The path is the save root's: its folders are made there, not in the working directory.
    if (slash != std::string::npos) SessionFolders::Ensure(PersistentStorage::GetSavePath() + path.substr(0, slash));
    // Starts as false, so a save whose callback does not run is reported as failed.
    bool written = false;
    const StorageCallback saved{&written, &OnFileWritten};
    // The size is passed as a signed 32-bit number, so the content has to stay below 2 GiB.
    SnapshotLocation::SavePath().Save(path, bytes.data(), static_cast<int32_t>(bytes.size()), &saved, 0, nullptr);
    return written;
}

void NetworkShardHost::StartMigrating() { mNetwork.StartMigrating(); }

void NetworkShardHost::SetMigrationInfo(const std::string& address, uint16_t port, const std::string& password,
                                        const NetID& netId) {
    mNetwork.SetMigrationInfo(address, port, password, netId);
}

void NetworkShardHost::FailPendingConnection(const char* reason) { mNetwork.FailPendingConnection(reason, nullptr); }

std::string NetworkShardHost::GetLobbyBaseURL(const std::string& region) const {
    return mNetwork.GetLobby().GetBaseURL(region);
}

std::string NetworkShardHost::GetSessionToken() const { return GetAccountService().GetClientToken(); }

NetID NetworkShardHost::GetLocalNetID() const { return mNetwork.GetPunchthrough().GetLocalNetID(); }

void NetworkShardHost::PostChatWebhookReport(const std::string& message, const char* icon) {
    mNetwork.PostChatWebhookReport(message, icon);
}
