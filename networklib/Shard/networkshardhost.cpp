#include "networklib/Shard/networkshardhost.h"

#include <chrono>
#include <cmath>

#include <lua.hpp>

#include "networklib/localsubnets.h"
#include "networklib/masterserverbroadcast.h"
#include "networklib/networkclientobject.h"
#include "networklib/networkmanager.h"
#include "simlib/commandlineoptions.h"
#include "simlib/simulation.h"
#include "systemlib/inifile.h"

bool NetworkShardHost::IsDedicatedServer() const { return mNetwork.IsDedicatedHost(); }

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
    return inis && inis->SaveServer();
}

uint16_t NetworkShardHost::GetMasterPortOverride() const { return GetCommandLineOptions().masterPort; }

uint32_t NetworkShardHost::GetGameTimeMs() const {
    const Simulation* simulation = mNetwork.GetSimulation();
    if (!simulation) return 0;
    // A 32-bit counter of milliseconds: it wraps, and the manager compares by subtraction.
    const double ms = std::floor(static_cast<double>(simulation->GetSimulationTime()) * 1000.0);
    return static_cast<uint32_t>(static_cast<uint64_t>(std::max(ms, 0.0)));
}

double NetworkShardHost::GetSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool NetworkShardHost::AreSignalsEnabled() const { return mNetwork.AreSupervisorSignalsEnabled(); }

void NetworkShardHost::SendSignal(const char* suffix) { mNetwork.SignalSupervisor(suffix); }

namespace {

// The script global of that name pushed for a call; false (nothing pushed) when it is no function.
bool PushFunction(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    if (lua_isfunction(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

}  // namespace

bool NetworkShardHost::CallScript(const char* function, const std::vector<ShardScriptValue>& arguments) {
    Simulation* simulation = mNetwork.GetSimulation();
    lua_State* L = simulation ? simulation->GetLuaState() : nullptr;
    if (!L || !PushFunction(L, function)) return false;
    for (const ShardScriptValue& argument : arguments) {
        if (const std::string* text = std::get_if<std::string>(&argument))
            lua_pushlstring(L, text->data(), text->size());
        else if (const double* number = std::get_if<double>(&argument))
            lua_pushnumber(L, *number);
        else
            lua_pushboolean(L, std::get<bool>(argument));
    }
    return simulation->CallLua(static_cast<int>(arguments.size()), 0);
}

void NetworkShardHost::PushWorldEvent(const char* event) {
    Simulation* simulation = mNetwork.GetSimulation();
    lua_State* L = simulation ? simulation->GetLuaState() : nullptr;
    if (!L) return;
    lua_getglobal(L, "TheWorld");
    const bool world = lua_istable(L, -1);
    double guid = 0.0;
    if (world) {
        lua_getfield(L, -1, "GUID");
        guid = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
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
    return ::IsIPOnSameLAN(ip, mNetwork.IsLANDebugging());
}

bool NetworkShardHost::WillRegisterInLobby() const {
    cServerListingBrowser& browser = mNetwork.GetBrowser();
    return browser.IsBroadcasting() && !browser.GetBroadcast().IsFatal();
}

void NetworkShardHost::SetBroadcasting(bool on) { mNetwork.GetBrowser().SetBroadcasting(on); }

void NetworkShardHost::CloseAllPlayerConnections(uint8_t reason) {
    std::vector<RakNet::RakNetGUID> players;
    for (const auto& [guid, client] : mNetwork.GetClientObjects())
        if (guid != mNetwork.GetGameInfo().mHostGUID) players.push_back(guid);
    for (const RakNet::RakNetGUID& guid : players) mNetwork.CloseConnectionWithReason(guid, reason);
}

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
    mNetwork.SendLeaveAnnouncement(listing.GetName(), listing.GetColour(), cNetworkManager::kLeaveLeft,
                                   RakNet::UNASSIGNED_RAKNET_GUID);
}
