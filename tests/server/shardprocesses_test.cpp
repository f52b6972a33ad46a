// Two dedicated servers of one cluster as processes: a master and a secondary world link over
// loopback, each announcing its start and its readiness to the client that started them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "server/hosting_install.h"
#include "server/server_process.h"
#include "server/test_client.h"
#include "support/test_support.h"
#include "systemlib/ipcmanager.h"
#include "util/hashedstring.h"

namespace {

using namespace servertest;

// One storage root per world, both with the cluster's settings: worlds meet over the link only.
void WriteWorld(const testsupport::TempDir& root, unsigned short linkPort, const std::string& shard,
                const std::string& shardSection) {
    root.Write("Gloamreach/Cluster_1/cluster.ini",
               "[GAMEPLAY]\nmax_players = 6\n[NETWORK]\ncluster_name = Shard Fixture\noffline_cluster = true\n"
               "[SHARD]\nshard_enabled = true\nbind_ip = 127.0.0.1\nmaster_ip = 127.0.0.1\nmaster_port = " +
                   std::to_string(linkPort) + "\ncluster_key = fixture\n");
    root.Write("Gloamreach/Cluster_1/" + shard + "/server.ini", "[NETWORK]\nserver_port = 0\n[SHARD]\n" + shardSection);
}

// A master and its secondary Caves(2), each with a storage root of its own.
struct TwoWorlds {
    HostingInstall install;
    const unsigned short linkPort = FreeLoopbackPort();
    testsupport::TempDir masterRoot;
    testsupport::TempDir cavesRoot;

    TwoWorlds() {
        WriteWorld(masterRoot, linkPort, "Master", "is_master = true\n");
        WriteWorld(cavesRoot, linkPort, "Caves", "is_master = false\nname = Caves\nid = 2\n");
    }
    std::string CavesLog() const {
        return testsupport::ReadFile(cavesRoot.Sub("Gloamreach/Cluster_1/Caves/server_log.txt"));
    }
};

// The signals of every world, recorded in the order they arrive.
std::vector<IPCSignal> sHeard;
void Record(IPCSignal signal) { sHeard.push_back(signal); }

TEST(ShardProcesses, SecondaryLinksToItsMasterAndRaisesReady) {
    const TwoWorlds worlds;

    IPCManager ipc;
    ipc.SetEnabled(true);
    const std::string masterPrefix = "GLR_ShardMaster" + std::to_string(::getpid());
    const std::string cavesPrefix = "GLR_ShardCaves" + std::to_string(::getpid());
    for (const std::string& prefix : {masterPrefix, cavesPrefix})
        for (const char* suffix : {kSignalStarting, kSignalReady, kSignalErrPort, kSignalErrStartup})
            ipc.RegisterSignalHandler(ipc.GetSignal(prefix + suffix), IPCSignalHandler::FromFunction(&Record));
    sHeard.clear();
    const auto heard = [&](const std::string& name) {
        const IPCSignal signal = ipc.GetSignal(name);
        return std::find(sHeard.begin(), sHeard.end(), signal) != sHeard.end();
    };

    ServerProcess master(worlds.masterRoot, {"-offline", "-bind_ip", "127.0.0.1", "-sigprefix", masterPrefix},
                         ipc.GetSessionEnvironmentEntry(), worlds.install.Program());
    ASSERT_TRUE(WaitUntil([&] {
        ipc.Poll();
        return heard(masterPrefix + kSignalReady) || master.Exited();
    })) << master.Log();
    ASSERT_FALSE(master.Exited()) << master.Output();

    ServerProcess caves(worlds.cavesRoot,
                        {"-offline", "-bind_ip", "127.0.0.1", "-shard", "Caves", "-sigprefix", cavesPrefix},
                        ipc.GetSessionEnvironmentEntry(), worlds.install.Program());
    const auto cavesLog = [&] { return worlds.CavesLog(); };
    ASSERT_TRUE(WaitUntil([&] {
        ipc.Poll();
        return heard(cavesPrefix + kSignalReady) || caves.Exited() || heard(cavesPrefix + kSignalErrStartup);
    })) << cavesLog();
    EXPECT_TRUE(heard(cavesPrefix + kSignalStarting));
    EXPECT_FALSE(heard(cavesPrefix + kSignalErrStartup)) << cavesLog();
    EXPECT_NE(cavesLog().find("[Shard] secondary shard is now ready!"), std::string::npos) << cavesLog();
    ASSERT_TRUE(WaitUntil([&] { return master.LogHas("[Shard] Secondary Caves(2) ready!") || master.Exited(); }))
        << master.Log();

    // Stopping the secondary first lets the master see it go; both save and end with 0.
    ipc.SendSignal(ipc.GetSignal(cavesPrefix + kSignalKill));
    ASSERT_TRUE(WaitUntil([&] { return caves.Exited(); }));
    EXPECT_EQ(caves.ExitCode(), 0) << caves.Output();
    ipc.SendSignal(ipc.GetSignal(masterPrefix + kSignalKill));
    ASSERT_TRUE(WaitUntil([&] { return master.Exited(); }));
    EXPECT_EQ(master.ExitCode(), 0) << master.Output();
    EXPECT_EQ(master.Log().find("LUA ERROR"), std::string::npos);
    EXPECT_EQ(cavesLog().find("LUA ERROR"), std::string::npos);
}

constexpr const char* kMover = "OU_mover";

// Where a world sends its player: the LAN form of the move, inside ID_GLR_SHARD_PACKET.
struct Move {
    std::string address;
    uint16_t port = 0;
    std::string password;
};

bool WaitForMove(TestClient& client, Move& move) {
    peertest::Received packet;
    if (!client.Peer().WaitFor(ID_GLR_SHARD_PACKET, &packet, std::chrono::seconds(30))) return false;
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(packet.bytes.data(),
                                                           static_cast<RakNet::BitSize_t>(packet.bytes.size() * 8));
    in.SetReadOffset(8);
    uint8_t id = 0;
    return in.Read(id) && id == ID_SHD_O2P_LAN_MIGRATION_INFO && ReadShardString(in, move.address) &&
           in.Read(move.port) && ReadShardString(in, move.password);
}

// A script line that prints the player's vanity items as the world's client table lists them.
const std::string kPrintVanity = std::string("for _, row in ipairs(TheNet:GetClientTable() or {}) do if row.userid == '") +
                                 kMover + "' then print('[test] vanity ' .. table.concat(row.vanity or {}, ',')) end end";

// A player moves between the worlds as processes: the master's script sends it to the secondary,
// where it is admitted without a second inventory check and lists the vanity item it joined
// with; the secondary's script sends it back.
TEST(ShardProcesses, APlayerMigratesToTheSecondaryWithItsInventoryAndBack) {
    const TwoWorlds worlds;
    ServerProcess master(worlds.masterRoot, {"-offline", "-bind_ip", "127.0.0.1"}, std::string(),
                         worlds.install.Program());
    ServerProcess caves(worlds.cavesRoot, {"-offline", "-bind_ip", "127.0.0.1", "-shard", "Caves"}, std::string(),
                        worlds.install.Program());
    const auto cavesLog = [&] { return worlds.CavesLog(); };
    const auto cavesLogHas = [&](const std::string& text) { return cavesLog().find(text) != std::string::npos; };
    ASSERT_TRUE(WaitUntil([&] {
        return master.LogHas("[Shard] Secondary Caves(2) ready!") || master.Exited() || caves.Exited();
    })) << master.Log() << cavesLog();
    const unsigned short port = HostedPort(master);
    ASSERT_NE(port, 0) << master.Log();

    const uint32_t vanity = HashedString("bellox_head_doll").GetHash();
    TestClient joining;
    ASSERT_TRUE(joining.Connect(port, ""));
    joining.Introduce(kMover, "mover");
    ASSERT_TRUE(joining.CompleteJoin({vanity})) << master.Log();
    ASSERT_TRUE(WaitUntil([&] { return master.LogHas(std::string("[hosting] authenticated ") + kMover); }));

    // Only a player with a saved record leaves the master.
    master.WriteLine(std::string("TheNet:SerializeUserSession('") + kMover +
                     "', 'return {}', true) print('[test] migrating ' .. tostring(TheShard:StartMigration('" + kMover +
                     "', 2)))");
    Move move;
    ASSERT_TRUE(WaitForMove(joining, move)) << master.Log() << cavesLog();
    EXPECT_TRUE(master.LogHas("[test] migrating true"));
    EXPECT_EQ(move.address, "127.0.0.1");
    TestClient arriving;
    ASSERT_TRUE(arriving.Connect(move.port, move.password)) << cavesLog();
    arriving.Introduce(kMover, "mover");
    ASSERT_TRUE(arriving.CompleteArrival()) << cavesLog();
    ASSERT_TRUE(WaitUntil([&] {
        return master.LogHas(std::string("[Shard] Completed migration #1 for player (") + kMover + ")") ||
               master.Exited();
    })) << master.Log();
    caves.WriteLine(kPrintVanity);
    EXPECT_TRUE(WaitUntil([&] { return cavesLogHas("[test] vanity bellox_head_doll") || caves.Exited(); }))
        << cavesLog();

    caves.WriteLine(std::string("print('[test] returning ' .. tostring(TheShard:StartMigration('") + kMover +
                    "', 1)))");
    Move back;
    ASSERT_TRUE(WaitForMove(arriving, back)) << cavesLog();
    EXPECT_EQ(back.port, port);
    TestClient returning;
    ASSERT_TRUE(returning.Connect(back.port, back.password)) << master.Log();
    returning.Introduce(kMover, "mover");
    ASSERT_TRUE(returning.CompleteArrival()) << master.Log();
    ASSERT_TRUE(WaitUntil([&] {
        return master.LogHas(std::string("[Shard] Completed migration #2 for player (") + kMover + ")") ||
               master.Exited();
    })) << master.Log() << cavesLog();
    master.WriteLine(kPrintVanity);
    EXPECT_TRUE(WaitUntil([&] { return master.LogHas("[test] vanity bellox_head_doll") || master.Exited(); }))
        << master.Log();
    EXPECT_EQ(master.Log().find("LUA ERROR"), std::string::npos);
    EXPECT_EQ(cavesLog().find("LUA ERROR"), std::string::npos);
}

}  // namespace
