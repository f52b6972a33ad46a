// TheNet's remote calls: the scripts' calls to the host, to chosen clients and to the worlds of
// the cluster, the unpacking of a received call into its handler, and a client's requests for
// its player. The manager reads the arguments straight from the stack.
#include <lua.hpp>

#include "networklib/networkluaproxy.h"
#include "networklib/networkmanager.h"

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

// CallClientRPC(fn, data) -> called
int CallClientRPC(NetworkLuaProxy&, lua_State* L) {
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
};

}  // namespace

std::span<const NetworkLuaProxy::Method> NetworkLuaProxy::RPCMethods() { return kRPCMethods; }
