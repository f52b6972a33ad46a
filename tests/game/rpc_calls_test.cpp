// The scripts' remote calls as a host and a client see them in process: which slot takes a
// message from where, entity values and what a host does with one its client cannot see, and
// the unpackers that hand a received call to its script function.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>

#include "component_sides.h"
#include "networklib/Shard/shardrecord.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/messages/networkmessagechannel.h"
#include "transport/packet.h"
#include "util/hashedstring.h"

using namespace componenttest;
using testsupport::Field;
using testsupport::Fill;
using Slot = cNetworkMessageChannel::Slot;

namespace {

constexpr uint64_t kHostGUID = 0x1001;
constexpr uint64_t kClientGUID = 0x2002;
constexpr uint64_t kPenID = 0x77;

// What the scripts record of the calls the network manager makes, and their way into the senders
// and unpackers (the process's TheNet belongs to one manager; these two sides have one each).
constexpr const char* kRecorder = R"(
calls = {}
local function describe(v)
    if type(v) == "table" then
        for guid, t in pairs(Ents) do
            if rawequal(t, v) then return "Ents" end
        end
        return "table"
    end
    return tostring(v)
end
local function dump(data)
    local parts = {}
    for i = 1, data.size do
        if data[i] ~= nil then parts[#parts + 1] = "[" .. i .. "]=" .. describe(data[i]) end
    end
    parts[#parts + 1] = "size=" .. data.size
    return table.concat(parts, " ")
end
local function record(text) calls[#calls + 1] = text end
function HandleRPC(sender, parity, code, data) record("rpc " .. describe(sender) .. " " .. code .. " " .. dump(data)) end
function HandleClientRPC(parity, code, data) record("clientrpc " .. code .. " " .. dump(data)) end
function HandleShardRPC(source, parity, code, data) record("shardrpc " .. source .. " " .. code .. " " .. dump(data)) end
function VerifySpawnNewPlayerOnServerRequest(userid) record("spawn " .. userid) return false end
function RequestedLobbyCharacter(userid, character) record("lobby " .. userid .. " " .. character) end
function take() local text = table.concat(calls, "; ") calls = {} return text end
function count(...) record("values " .. select("#", ...)) end
)";

int CallManager(lua_State* L, int (*call)(cNetworkManager&, lua_State*)) {
    auto* net = static_cast<cNetworkManager*>(lua_touserdata(L, lua_upvalueindex(1)));
    return call(*net, L);
}

template <int (*Call)(cNetworkManager&, lua_State*)>
int Entry(lua_State* L) {
    return CallManager(L, Call);
}

int SendToServer(cNetworkManager& net, lua_State* L) {
    net.EncodeRPCToServer(L, false);
    return 0;
}
int SendToClient(cNetworkManager& net, lua_State* L) {
    net.EncodeRPCToClient(L, false);
    return 0;
}
int SendModToServer(cNetworkManager& net, lua_State* L) {
    net.EncodeRPCToServer(L, true);
    return 0;
}
int SendToShard(cNetworkManager& net, lua_State* L) {
    net.EncodeRPCToShard(L, false);
    return 0;
}
int CallRPC(cNetworkManager& net, lua_State* L) {
    lua_pushboolean(L, net.DecodeLuaRPCArgs(L));
    return 1;
}
int CallClientRPC(cNetworkManager& net, lua_State* L) {
    lua_pushboolean(L, net.DecodeClientLuaRPCArgs(L));
    return 1;
}

class RemoteCalls : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        if (!GetHashStringLookup()) SetHashStringLookup(&mNames);
        HashedString().InitRegistered("wanderer");
        for (Side* side : {&server, &client}) {
            side->net.SetSimulation(side->sim.get());
            side->Run(kRecorder);
            const struct {
                const char* name;
                lua_CFunction entry;
            } entries[] = {{"send_to_server", &Entry<&SendToServer>},
                           {"send_to_client", &Entry<&SendToClient>},
                           {"send_mod_to_server", &Entry<&SendModToServer>},
                           {"send_to_shard", &Entry<&SendToShard>},
                           {"call_rpc", &Entry<&CallRPC>},
                           {"call_client_rpc", &Entry<&CallClientRPC>}};
            for (const auto& e : entries) {
                lua_pushlightuserdata(side->L(), &side->net);
                lua_pushcclosure(side->L(), e.entry, 1);
                lua_setglobal(side->L(), e.name);
            }
        }
        server.net.SetMyGUID(kHostGUID);
        client.net.SetMyGUID(kClientGUID);
        AddUser(kHostGUID, "OU_host");
        AddUser(kClientGUID, "OU_222");
    }
    void TearDown() override {
        for (Side* side : {&server, &client}) side->net.SetSimulation(nullptr);
        if (GetHashStringLookup() == &mNames) SetHashStringLookup(nullptr);
        SidesTest::TearDown();
    }
    void AddUser(uint64_t guid, const std::string& userId) {
        auto object = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid));
        object->SetUserID(userId);
        server.net.AssignClientSlot(std::move(object));
    }
    // Hands the side's channel a message of the slot from the GUID (or a local call).
    void Deliver(Side& side, int slot, const std::string& bits, uint64_t from, bool local = false) {
        RakNet::BitStream payload;
        Fill(payload, bits);
        RakNet::Packet packet;
        packet.guid = RakNet::RakNetGUID(from);
        packet.wasGeneratedLocally = local;
        side.net.GetMessageChannel().Dispatch(slot, payload, packet);
    }
    // A networked entity with its script table in Ents and in the global of the name.
    Entity* ScriptEntity(Side& side, const char* global) {
        Entity* e = side.NetEntity(kPenID, global);
        side.InstallScriptTable(e, global);
        return e;
    }
    std::string Calls(Side& side) { return side.Eval("take()"); }

    HashStringLookup mNames;
};

// Tick parity 0, code 5, the value 5.
const std::string kCall = "0 0000101 0100101";

TEST_F(RemoteCalls, EachSlotTakesOnlyItsOwnDirection) {
    server.net.SetRoles(true, false);
    client.net.SetRoles(false, true);
    const uint32_t world = server.net.GetShardManager().GetShardId();
    const std::string shardCall = Field(9, 32) + "0 0000101 000001" + Field(world, 32) + "0100101";
    const std::string lobby = Field(HashStringNoCase("wanderer"), 32);
    // A spawn request for a character nobody registered: its handler says so.
    const std::string spawn = Field(HashStringNoCase("nobody registered this"), 32);
    testsupport::LogCapture log;
    const struct {
        Side* side;
        int slot;
        std::string bits;
        uint64_t from;
        bool local;
        const char* calls;
    } cases[] = {
        {&server, Slot::SLOT_SERVER_RPC, kCall, kClientGUID, false, "rpc OU_222 5 [1]=5 size=1"},
        {&server, Slot::SLOT_SERVER_RPC, kCall, kHostGUID, true, "rpc OU_host 5 [1]=5 size=1"},
        {&server, Slot::SLOT_SERVER_RPC, kCall, 0x9999, false, ""},  // no client object
        {&server, Slot::SLOT_CLIENT_RPC, kCall, kClientGUID, false, ""},
        {&server, Slot::SLOT_CLIENT_RPC, kCall, kHostGUID, true, "clientrpc 5 [1]=5 size=1"},
        {&server, Slot::SLOT_SHARD_RPC, shardCall, kClientGUID, false, ""},  // a forged cluster call
        {&server, Slot::SLOT_SHARD_RPC, shardCall, kHostGUID, true, "shardrpc 9 5 [1]=5 size=1"},
        {&server, Slot::SLOT_SPAWN_REQUEST, spawn, kClientGUID, false, ""},
        {&server, Slot::SLOT_LOBBY_CHARACTER_REQUEST, lobby, kClientGUID, false, "lobby OU_222 wanderer"},
        {&server, Slot::SLOT_SAY, kCall, kClientGUID, false, ""},  // not handled yet
        {&client, Slot::SLOT_SERVER_RPC, kCall, kHostGUID, false, ""},
        {&client, Slot::SLOT_CLIENT_RPC, kCall, 0x9999, false, ""},  // not its host
        {&client, Slot::SLOT_CLIENT_RPC, kCall, kClientGUID, true, ""},
        {&client, Slot::SLOT_SHARD_RPC, shardCall, kHostGUID, false, ""},
        {&client, Slot::SLOT_SHARD_RPC, shardCall, kClientGUID, true, ""},
        {&client, Slot::SLOT_SPAWN_REQUEST, spawn, kHostGUID, false, ""},
        {&client, Slot::SLOT_LOBBY_CHARACTER_REQUEST, lobby, kHostGUID, false, ""},
    };
    for (const auto& c : cases) {
        Deliver(*c.side, c.slot, testsupport::Strip(c.bits), c.from, c.local);
        EXPECT_EQ(Calls(*c.side), c.calls) << (c.side == &server ? "host" : "client") << " slot " << c.slot
                                           << (c.local ? " local" : " from ") << std::hex << c.from;
    }
    EXPECT_EQ(log.Count("Error decoding spawn character name"), 1u);
    // A resume request reaches a host's handler, which waits for the world to be loaded.
    Deliver(client, Slot::SLOT_RESUME_REQUEST, "", kHostGUID);
    EXPECT_FALSE(log.Contains("Ignored request to resume during loading state"));
    Deliver(server, Slot::SLOT_RESUME_REQUEST, "", kClientGUID);
    EXPECT_TRUE(log.Contains("Ignored request to resume during loading state"));
    // A cluster call for other worlds stops at its receiver list.
    Deliver(server, Slot::SLOT_SHARD_RPC, Field(9, 32) + "00000101000001" + Field(world + 1, 32) + "0100101", kHostGUID,
            true);
    EXPECT_EQ(Calls(server), "");
}

TEST_F(RemoteCalls, EntityValuesArriveAsTheirScriptTablesOnlyWhereTheSenderSeesThem) {
    server.net.SetRoles(true, false);
    Entity* pen = ScriptEntity(server, "pen");
    // The host's call to itself: its own user is the sender.
    server.Run("send_to_server(3, pen, 'x')");
    EXPECT_EQ(Calls(server), "rpc OU_host 3 [1]=Ents [2]=x size=2");

    const std::string naming = testsupport::Strip("0 0000011 1111" + Field(kPenID, 64));
    Deliver(server, Slot::SLOT_SERVER_RPC, naming, kClientGUID);
    EXPECT_EQ(Calls(server), "rpc OU_222 3 [1]=Ents size=1");
    // Asleep for that client: the call is dropped, silently.
    const uint64_t clientBit = server.net.GetClientObjectByGUID(RakNet::RakNetGUID(kClientGUID))->GetClientSlotBit();
    Side::N(pen).SetNetSleepBits(true, clientBit);
    testsupport::LogCapture log;
    Deliver(server, Slot::SLOT_SERVER_RPC, naming, kClientGUID);
    EXPECT_EQ(Calls(server), "");
    EXPECT_TRUE(log.Lines().empty());

    // A client needs only a live entity of that id.
    ScriptEntity(client, "pen");
    RakNet::BitStream payload;
    Fill(payload, naming);
    client.net.HandleClientRPCMessage(payload, RakNet::Packet(), false);
    EXPECT_EQ(Calls(client), "clientrpc 3 [1]=Ents size=1");
    RakNet::BitStream unknown;
    Fill(unknown, "0 0000011 1111" + Field(kPenID + 1, 64));
    client.net.HandleClientRPCMessage(unknown, RakNet::Packet(), false);
    EXPECT_EQ(Calls(client), "");
}

TEST_F(RemoteCalls, AHostCallsItsOwnUserLocallyAndRefusesAnEmptyTargetList) {
    server.net.SetRoles(true, false);
    testsupport::LogCapture log;
    server.Run("send_to_client(4, {'OU_nobody', 12})");
    server.Run("send_to_client(4)");
    EXPECT_EQ(log.Count("Invalid RPC sender list"), 2u);
    server.Run("send_to_client(4, {'OU_host'}, nil, 5, false)");
    EXPECT_EQ(Calls(server), "clientrpc 4 [2]=5 size=2");
    server.Run("send_to_server(128) send_to_server() send_to_server(127)");
    EXPECT_EQ(log.Count("Error encoding lua RPC code"), 2u);
    EXPECT_EQ(Calls(server), "rpc OU_host 127 size=0");
    server.Run("HandleModRPC = function(sender, parity, space, code) calls[#calls + 1] = space end");
    server.Run("send_mod_to_server('', 1) send_mod_to_server('unregistered', 1) send_mod_to_server('WANDERER', 1)");
    EXPECT_EQ(log.Count("Error encoding lua RPC mod namespace"), 2u);
    EXPECT_EQ(Calls(server), "wanderer");  // the receiver names it as registered
}

TEST_F(RemoteCalls, AClusterCallReachesAtMost63KnownWorlds) {
    server.net.SetRoles(true, false);
    cShardManager& shards = server.net.GetShardManager();
    for (uint32_t id = 100; id < 100 + 63; ++id) shards.OnRemoteShardStateChanged(id, ShardRecord::kAvailable);
    const std::string own = std::to_string(shards.GetShardId());
    server.Run("worlds = {" + own + "} for id = 100, 161 do worlds[#worlds + 1] = id end");
    testsupport::LogCapture log;
    server.Run("send_to_shard(6, worlds, 1)");  // this world and 62 others
    EXPECT_EQ(Calls(server), "shardrpc " + own + " 6 [1]=1 size=1");
    server.Run("worlds[#worlds + 1] = 162 send_to_shard(6, worlds, 1)");
    EXPECT_TRUE(log.Contains("Error encoding RPC sender list"));
    server.Run("send_to_shard(6, nil, 1)");  // every known world
    EXPECT_EQ(log.Count("Error encoding RPC sender list"), 2u);
    server.Run("send_to_shard(6, {99, 'x'}, 1) send_to_shard(6, '" + own + "', {})");
    EXPECT_EQ(log.Count("Invalid RPC sender list"), 1u);  // 99 is no world; 'x' is no id
    EXPECT_EQ(log.Count("Invalid RPC data type"), 1u);    // no tables go to other worlds
    // Another world's call, replayed here from the shard link (its slot byte already read).
    RakNet::BitStream linked;
    linked.Write(uint8_t{Slot::SLOT_SHARD_RPC});
    Fill(linked, Field(7, 32) + "0 0000110 000001" + Field(shards.GetShardId(), 32) + "0011");
    uint8_t slot = 0;
    linked.Read(slot);
    server.net.GetMessageChannel().ReplayFromShard(slot, linked);
    EXPECT_EQ(Calls(server), "shardrpc 7 6 [1]=1 size=1");
    RakNet::BitStream request;
    Fill(request, kCall);
    server.net.GetMessageChannel().ReplayFromShard(Slot::SLOT_SERVER_RPC, request);  // not replayed
    EXPECT_EQ(Calls(server), "");
    // The trailing nil travels to other worlds but names no position.
    server.Run("send_to_shard(6, '" + own + "', nil, true, nil)");
    EXPECT_EQ(Calls(server), "shardrpc " + own + " 6 [2]=true size=2");
}

TEST_F(RemoteCalls, UnpackersLimitTheValuesAndMakeRoomOnTheStackFirst) {
    server.net.SetRoles(true, false);
    ScriptEntity(server, "pen");
    testsupport::LogCapture log;
    server.Run(R"(
        local data = {size = 51}
        for i = 1, 51 do data[i] = i end
        called = call_rpc(count, "OU_222", data))");
    EXPECT_EQ(server.Eval("called"), "true");
    EXPECT_EQ(Calls(server), "values 51");  // the sender and 50 values
    EXPECT_TRUE(log.Contains("CallLuaRPC from sender OU_222 was of size 51, which exceeds 50"));

    // A client's call has no limit of its own: a size the stack cannot hold is refused.
    EXPECT_EQ(server.Eval("call_client_rpc(count, {size = 1e6})"), "false");
    EXPECT_TRUE(log.Contains("CallLuaRPC failed to allocate the stack to slot size 1000020"));
    EXPECT_EQ(server.Eval("call_client_rpc(count, {size = 2^40})"), "false");
    EXPECT_EQ(server.Eval("call_client_rpc(count, {size = 3, 1, nil, {}})"), "false");  // no entity
    EXPECT_EQ(Calls(server), "");
    EXPECT_EQ(server.Eval("call_client_rpc(count, {size = 3, pen, nil, 'x'})"), "true");
    EXPECT_EQ(Calls(server), "values 3");
}

}  // namespace
