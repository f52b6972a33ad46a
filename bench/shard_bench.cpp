// The shard link: game messages relayed secondary -> master -> secondary by three shard managers
// on loopback, against the same messages sent directly between two transport peers (the ratio is
// what the relay hop, the forward header and the managers' frames cost); and the forward header's
// encode and decode of a 64-byte payload; and the master's frame with 1,000 cluster players,
// idle or with 100 of them migrating and 100 waiting for their world (the target: at most 1.3x
// the idle frame).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "networklib/Shard/shardforwardheader.h"
#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardworlddata.h"
#include "networklib/listings/playerlistingdata.h"
#include "networklib/saves/savelocation.h"
#include "systemlib/inifile.h"
#include "transport/bitstream.h"
#include "transport/messageidentifiers.h"
#include "transport/rakpeer.h"

namespace {

// Runs a master and two secondary shard managers in one process, with stub hosts in place of a
// game, and times their message relay, the master's update and the header code. Cluster configures
// the three worlds and steps them with Frame until both secondaries are linked; the relay
// benchmark then sends through one manager and counts arrivals in the other's host. The direct
// benchmark sends equally large payloads between two bare peers, which gives the relay its
// baseline. The managers advance only when the benchmark thread updates them, so the waits on them
// are loops that keep calling Frame.
constexpr int kBurst = 1000;
constexpr int kPayloadBytes = 64;

// World data reduced to the least a manager can exchange: it is ready at once, writes a single
// true and ignores what it receives.
class BenchWorldData : public ShardWorldData {
public:
    bool IsWorldReady() const override { return true; }
    void SerializeWorldData(RakNet::BitStream& out, bool) override { out.Write(true); }
    void DeserializeWorldData(RakNet::BitStream&) override {}
};

// Answers the manager's questions from fixed values and a few fields the benchmarks fill in.
// Received game packets are only counted, so handling them adds almost nothing to the timings.
class BenchHost : public ShardHost {
public:
    IniFile server;
    int received = 0;

    BenchHost() { server.SetValue("SHARD", "shard_enabled", "true"); }
    bool IsDedicatedServer() const override { return true; }
    IniFile* GetServerIni() override { return &server; }
    bool IsSessionRunning() const override { return true; }
    uint16_t GetServerPort() const override { return 10999; }
    std::string GetGameMode() const override { return "survival"; }
    void OnShardGamePacket(uint8_t, RakNet::BitStream&) override { ++received; }

    // Resumed players whose saved world (3) is down.
    std::string saveLocation;
    std::map<uint64_t, std::string> users;  // by connection
    // Reports every user as connected, set up and awaiting migration. The guid is the hash of the
    // user id, so an entry in users must be keyed by the same hash for GetUserIdByGuid to lead
    // back to that user.
    ClientState GetClientState(const std::string& userId) const override {
        ClientState client;
        client.exists = true;
        client.guid = RakNet::RakNetGUID(std::hash<std::string>{}(userId));
        client.pendingMigration = client.setupComplete = true;
        return client;
    }
    std::string GetUserIdByGuid(const RakNet::RakNetGUID& guid) const override {
        const auto found = users.find(guid.g);
        return found == users.end() ? std::string() : found->second;
    }
    std::optional<std::string> GetUserSessionFolder(const std::string& userId) const override { return userId; }
    // Ignores the path and hands out the same bytes for every user, so one serialized location
    // serves all the resumed players.
    bool LoadSaveFile(const std::string&, std::string& bytes) override {
        bytes = saveLocation;
        return true;
    }
};

struct World {
    BenchHost host;
    BenchWorldData worldData;
    // Built from host, so it is declared after it: members are destroyed in reverse order, and the
    // manager goes while host and worldData still exist.
    cShardManager manager{host};

    void Start() {
        manager.SetWorldDataComponent(&worldData);
        manager.StartShardMode(false);
        manager.OnServerStarted();
    }
};

struct Cluster {
    World master, first, second;

    Cluster() {
        master.host.server.SetValue("SHARD", "is_master", "true");
        // Port 0 lets the system pick a free one; the real port is read back after Start and
        // passed to the secondaries.
        master.host.server.SetValue("SHARD", "master_port", "0");
        master.host.server.SetValue("SHARD", "cluster_key", "key");
        master.Start();
        const std::string port = std::to_string(master.manager.GetLinkBoundAddress().GetPort());
        // first becomes shard 2 and second shard 3; the benchmarks below rely on these numbers.
        uint32_t id = 2;
        for (World* w : {&first, &second}) {
            IniFile& ini = w->host.server;
            ini.SetValue("SHARD", "is_master", "false");
            ini.SetValue("SHARD", "id", std::to_string(id++).c_str());
            ini.SetValue("SHARD", "name", "World");
            ini.SetValue("SHARD", "master_ip", "127.0.0.1");
            ini.SetValue("SHARD", "master_port", port.c_str());
            ini.SetValue("SHARD", "cluster_key", "key");
            w->Start();
        }
        while (!Linked(first) || !Linked(second)) Frame();
    }
    // Checks both ends: the secondary must see its link as up, and the master must hold a record
    // for it in state 1. The record is null until the master has an entry for that shard.
    bool Linked(World& w) const {
        const ShardRecord* record = master.manager.GetShardTable().Find(w.manager.GetShardId());
        return w.manager.GetLinkState() == cShardManager::kLinkUp && record && record->state == 1;
    }
    void Frame() {
        for (World* w : {&master, &first, &second}) w->manager.Update(0.0f);
    }
};

// The master's frame over 1,000 players; with the argument, 100 of them migrating to world 2 and
// 100 waiting for world 3, which is down.
void BM_MasterUpdate(benchmark::State& state) {
    Cluster cluster;
    cShardManager& master = cluster.master.manager;
    // Takes shard 3 out of service. The frames that follow run until the master's own table shows
    // state 0, so the players added below meet a world that is already down.
    cluster.second.manager.BeginWorldReset();
    while (master.GetShardTable().Find(3)->state != 0) cluster.Frame();
    cSaveLocation location;
    location.SetShardId(1, 3);
    RakNet::BitStream bytes;
    location.Serialize(bytes);
    // The length is passed explicitly because the serialized bytes may contain zeros, which would
    // otherwise end the string early.
    cluster.master.host.saveLocation.assign(reinterpret_cast<const char*>(bytes.GetData()),
                                            bytes.GetNumberOfBytesUsed());
    for (int i = 0; i < 1000; ++i) {
        const std::string user = "QU_" + std::to_string(i);
        master.PutUserRecord(cPlayerListingData(user), 1);
        // Argument 0 leaves just the 1,000 records. With argument 1, players 0 to 99 start a
        // migration, 100 to 199 wait for shard 3, and the other 800 stay idle.
        if (state.range(0) == 0) continue;
        if (i < 100) master.IsMigrationAllowed(user, 1, 2);
        if (i >= 100 && i < 200) {
            // Registered before RestartMigration, so the host can already turn this player's guid
            // back into the user id.
            cluster.master.host.users[std::hash<std::string>{}(user)] = user;
            bool startedOut = false;
            master.RestartMigration(user, startedOut);
        }
    }
    // Only the master is stepped here; the secondaries' frames stay out of the measured time.
    for (auto _ : state) master.Update(0.0f);
    state.counters["pending"] = static_cast<double>(master.GetPendingForwards().size());
}
BENCHMARK(BM_MasterUpdate)->Arg(0)->Arg(1);

void BM_RelayedSecondaryToSecondary(benchmark::State& state) {
    Cluster cluster;
    RakNet::BitStream payload;
    for (int i = 0; i < kPayloadBytes; ++i) payload.Write(static_cast<uint8_t>(i));
    for (auto _ : state) {
        // Without the reset, the count of the previous burst would end the wait below at once.
        cluster.second.host.received = 0;
        for (int i = 0; i < kBurst; ++i) cluster.first.manager.ForwardGamePacket(37, payload);
        while (cluster.second.host.received < kBurst) cluster.Frame();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
// Wall time, as in the direct benchmark, so that time spent waiting for delivery counts and the
// two results can be compared.
BENCHMARK(BM_RelayedSecondaryToSecondary)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DirectBetweenTwoPeers(benchmark::State& state) {
    RakNet::RakPeer sender, receiver;
    // Both peers share this descriptor: port 0 gives each a free port of its own, so the sender
    // has to ask the receiver for the one it got.
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    sender.Startup(4, &socket, 1);
    receiver.Startup(4, &socket, 1);
    receiver.SetMaximumIncomingConnections(4);
    sender.Connect("127.0.0.1", receiver.GetMyBoundAddress().GetPort(), "key", 3);
    receiver.SetIncomingPassword("key", 3);
    RakNet::RakNetGUID to;
    // Both peers are polled until the sender is accepted. The guid is copied from each packet
    // before it is freed, and the accepting packet, being the last, leaves the receiver's guid in
    // to.
    for (bool accepted = false; !accepted;) {
        if (RakNet::Packet* p = sender.Receive()) {
            accepted = p->data[0] == RakNet::ID_CONNECTION_REQUEST_ACCEPTED;
            to = p->guid;
            sender.DeallocatePacket(p);
        }
        if (RakNet::Packet* p = receiver.Receive()) receiver.DeallocatePacket(p);
    }
    RakNet::BitStream message;
    // The id byte comes first, making each message 1 + 64 = 65 bytes.
    message.Write(uint8_t{RakNet::ID_USER_PACKET_ENUM});
    for (int i = 0; i < kPayloadBytes; ++i) message.Write(static_cast<uint8_t>(i));
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            sender.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, to, false);
        for (int got = 0; got < kBurst;) {
            if (RakNet::Packet* p = receiver.Receive()) {
                // Adds 1 for a benchmark message and 0 for others, such as the transport's own
                // connection notices, so a burst ends after exactly 1,000 of its messages.
                got += p->data[0] == RakNet::ID_USER_PACKET_ENUM;
                receiver.DeallocatePacket(p);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_DirectBetweenTwoPeers)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ForwardHeaderEncode(benchmark::State& state) {
    RakNet::BitStream payload;
    for (int i = 0; i < kPayloadBytes; ++i) payload.Write(static_cast<uint8_t>(i));
    RakNet::BitStream message;
    for (auto _ : state) {
        // Without this, each pass would append another message and the stream would keep growing.
        message.Reset();
        WriteShardMessage(message, 166, true, 7, 5, &payload);
        benchmark::DoNotOptimize(message.GetData());
    }
}
BENCHMARK(BM_ForwardHeaderEncode);

void BM_ForwardHeaderDecode(benchmark::State& state) {
    RakNet::BitStream payload;
    for (int i = 0; i < kPayloadBytes; ++i) payload.Write(static_cast<uint8_t>(i));
    RakNet::BitStream message;
    WriteShardMessage(message, 166, true, 7, 5, &payload);
    for (auto _ : state) {
        // A fresh view starts reading at the first bit, so one encoded message can be decoded in
        // every pass without copying it.
        RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(message.GetData(), message.GetNumberOfBitsUsed());
        uint8_t id = 0;
        // The message id precedes the header and must be consumed before ReadShardHeader.
        in.Read(id);
        ShardForwardHeader header;
        RakNet::BitSize_t bits = 0;
        benchmark::DoNotOptimize(ReadShardHeader(in, header, bits));
        benchmark::DoNotOptimize(bits);
    }
}
BENCHMARK(BM_ForwardHeaderDecode);

}  // namespace
