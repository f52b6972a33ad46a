// TheNet's remote calls: the scripts' calls to the host, to chosen clients and to the worlds of
// the cluster, the unpacking of a received call into its handler, a client's requests for its
// player, and the world requests (reset, rollback, save) that travel between the cluster's worlds.
// The manager reads the remote calls' arguments straight from the stack.
#include <lua.hpp>

#include <algorithm>
#include <string>

#include "mathlib/vector.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/networklog.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luaargs.h"
#include "simlib/simulation.h"
#include "util/hashedstring.h"

namespace {

cNetworkManager& Net() { return *cNetworkManager::Get(); }

// SendRPCToServer(code, values...)
int SendRPCToServer(NetworkLuaProxy&, lua_State* L) {
    Net().EncodeRPCToServer(L, false);
    return 0;
}

// SendModRPCToServer(namespace, code, values...)
int SendModRPCToServer(NetworkLuaProxy&, lua_State* L) {
    Net().EncodeRPCToServer(L, true);
    return 0;
}

// SendRPCToClient(code, targets, values...)
int SendRPCToClient(NetworkLuaProxy&, lua_State* L) {
    Net().EncodeRPCToClient(L, false);
    return 0;
}

// SendModRPCToClient(namespace, code, targets, values...)
int SendModRPCToClient(NetworkLuaProxy&, lua_State* L) {
    Net().EncodeRPCToClient(L, true);
    return 0;
}

// SendRPCToShard(code, shards, values...)
int SendRPCToShard(NetworkLuaProxy&, lua_State* L) {
    Net().EncodeRPCToShard(L, false);
    return 0;
}

// SendModRPCToShard(namespace, code, shards, values...)
int SendModRPCToShard(NetworkLuaProxy&, lua_State* L) {
    Net().EncodeRPCToShard(L, true);
    return 0;
}

// CallRPC(fn, sender, data) -> called (host only)
int CallRPC(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const bool called = Net().DecodeLuaRPCArgs(L);
    lua_pushboolean(L, called);
    return 1;
}

// CallShardRPC(fn, sender, data) -> called (not on a client)
int CallShardRPC(NetworkLuaProxy&, lua_State* L) {
    if (Net().IsClient()) return 0;
    const bool called = Net().DecodeLuaRPCArgs(L);
    lua_pushboolean(L, called);
    return 1;
}

// CallClientRPC(fn, data) -> called. A stand-alone dedicated server has no local player whose
// client side the call could run: it answers nothing.
int CallClientRPC(NetworkLuaProxy&, lua_State* L) {
    if (Net().IsDedicatedHost() && !Net().IsStartedByClient()) return 0;
    const bool called = Net().DecodeClientLuaRPCArgs(L);
    lua_pushboolean(L, called);
    return 1;
}

// SendSpawnRequestToServer(character, skin1..skin5?, names?, options?)
int SendSpawnRequestToServer(NetworkLuaProxy&, lua_State* L) {
    Net().SendSpawnRequest(L);
    return 0;
}

// SendLobbyCharacterRequestToServer(character, skin1..skin5?)
int SendLobbyCharacterRequestToServer(NetworkLuaProxy&, lua_State* L) {
    Net().SendLobbyCharacterRequest(L);
    return 0;
}

// SendResumeRequestToServer()
int SendResumeRequestToServer(NetworkLuaProxy&, lua_State* L) {
    Net().SendResumeRequest();
    return 0;
}

// SendSlashCmdToServer(text) (in a network game)
int SendSlashCmdToServer(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsInNetworkGame()) return 0;
    Net().SendSlashCommand(luaL_checkstring(L, 1));
    return 0;
}

// SendWorldResetRequestToServer()
int SendWorldResetRequestToServer(NetworkLuaProxy&, lua_State*) {
    Net().SendWorldReset();
    return 0;
}

// SendWorldRollbackRequestToServer(count?) (host only)
int SendWorldRollbackRequestToServer(NetworkLuaProxy& self, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const int32_t count = OptInt32(L, 1, 1);
    cShardManager& shards = Net().GetShardManager();
    // Only the master rolls the cluster back; a secondary asks it.
    if (shards.GetRole() == cShardManager::kSecondary) {
        shards.RequestWorldRollback(count);
        return 0;
    }
    lua_getglobal(L, "WorldRollbackFromSim");
    lua_pushnumber(L, std::max(count, 0));
    self.GetSimulation()->CallLua(1, 0);
    return 0;
}

// SendWorldSaveRequestToMaster() (a secondary world)
int SendWorldSaveRequestToMaster(NetworkLuaProxy&, lua_State*) {
    cShardManager& shards = Net().GetShardManager();
    if (shards.GetRole() == cShardManager::kSecondary) shards.RequestWorldSave();
    return 0;
}

// SetLobbyCharacter(userId, character, base, body, hand, legs, feet) (host only)
int SetLobbyCharacter(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer()) return 0;
    const char* userId = luaL_checkstring(L, 1);
    const char* character = luaL_checkstring(L, 2);
    const char* skins[cPlayerListingData::kSkinCount];
    for (int i = 0; i < cPlayerListingData::kSkinCount; ++i) skins[i] = luaL_checkstring(L, 3 + i);
    cNetworkClientObject2* client = Net().GetClientObjectByUserID(userId);
    // Once the user has a player its character is settled.
    if (!client || client->GetPlayerEntity()) return 0;
    // An empty name is no character or skin, as in a listing that never had one.
    const auto named = [](const char* name) { return *name ? HashedString(name) : HashedString(); };
    cPlayerListingData& listing = client->GetListing();
    listing.SetLobbyCharacter(named(character));
    for (int i = 0; i < cPlayerListingData::kSkinCount; ++i) listing.SetSkin(i, named(skins[i]));
    Net().MarkPlayersDirty();
    return 0;
}

// SpawnSeamlessPlayerReplacement(userId, prefab, skin1..skin5?) (host of a network game)
int SpawnSeamlessPlayerReplacement(NetworkLuaProxy&, lua_State* L) {
    if (!Net().IsServer() || !Net().IsInNetworkGame()) return 0;
    const char* userId = luaL_checkstring(L, 1);
    const char* prefab = luaL_checkstring(L, 2);
    const char* skinArgs[cNetworkManager::kSpawnSkins];
    for (int i = 0; i < cNetworkManager::kSpawnSkins; ++i) skinArgs[i] = luaL_optstring(L, 3 + i, "");
    cNetworkClientObject2* client = Net().GetClientObjectByUserID(userId);
    if (!client) return 0;
    std::string skins[cNetworkManager::kSpawnSkins];
    for (int i = 0; i < cNetworkManager::kSpawnSkins; ++i) skins[i] = skinArgs[i];
    Net().SpawnSeamlessPlayerReplacement(prefab, skins, *client);
    return 0;
}

// UpdatePlayingWithFriends()
int UpdatePlayingWithFriends(NetworkLuaProxy&, lua_State*) {
    Net().SendPlayingWithFriends();
    return 0;
}

// SendRemoteExecute(code, x?, z?)
int SendRemoteExecute(NetworkLuaProxy&, lua_State* L) {
    const int type = lua_type(L, 1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        NET_LOG("Failed to send RemoteExecution, invalid parameter");
        return 0;
    }
    size_t length = 0;
    const char* code = lua_tolstring(L, 1, &length);
    if (lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER) {
        const Vector2 position(static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3)));
        Net().SendRemoteExecute(std::string(code, length), &position);
    } else {
        Net().SendRemoteExecute(std::string(code, length), nullptr);
    }
    return 0;
}

constexpr NetworkLuaProxy::Method kRPCMethods[] = {
    {"SendRPCToServer", &SendRPCToServer},
    {"SendModRPCToServer", &SendModRPCToServer},
    {"SendRPCToClient", &SendRPCToClient},
    {"SendModRPCToClient", &SendModRPCToClient},
    {"SendRPCToShard", &SendRPCToShard},
    {"SendModRPCToShard", &SendModRPCToShard},
    {"CallRPC", &CallRPC},
    {"CallShardRPC", &CallShardRPC},
    {"CallClientRPC", &CallClientRPC},
    {"SendSpawnRequestToServer", &SendSpawnRequestToServer},
    {"SendLobbyCharacterRequestToServer", &SendLobbyCharacterRequestToServer},
    {"SendResumeRequestToServer", &SendResumeRequestToServer},
    {"SendSlashCmdToServer", &SendSlashCmdToServer},
    {"SendWorldResetRequestToServer", &SendWorldResetRequestToServer},
    {"SendWorldRollbackRequestToServer", &SendWorldRollbackRequestToServer},
    {"SendWorldSaveRequestToMaster", &SendWorldSaveRequestToMaster},
    {"SetLobbyCharacter", &SetLobbyCharacter},
    {"SpawnSeamlessPlayerReplacement", &SpawnSeamlessPlayerReplacement},
    {"UpdatePlayingWithFriends", &UpdatePlayingWithFriends},
    {"SendRemoteExecute", &SendRemoteExecute},
};

}  // namespace

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::RPCMethods() { return kRPCMethods; }
