// Two dedicated servers of one cluster as processes: a master and a secondary world link over
// loopback, each announcing its start and its readiness to the client that started them; a
// crash leaves each world's dump under its role's name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "networklib/Shard/shardmessageids.h"
#include "networklib/Shard/shardpayloads.h"
#include "server/hosting_install.h"
#include "server/server_process.h"
#include "server/test_client.h"
#include "support/minidump_reader.h"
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

// The signals of every world, recorded in the order they arrive.
std::vector<IPCSignal> sHeard;
void Record(IPCSignal signal) { sHeard.push_back(signal); }

// The test cluster: a master world, then its secondary "Caves" once the master is ready.
class ShardProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        WriteWorld(masterRoot, linkPort, "Master", "is_master = true\n");
        WriteWorld(cavesRoot, linkPort, "Caves", "is_master = false\nname = Caves\nid = 2\n");
        ipc.SetEnabled(true);
        for (const std::string& prefix : {masterPrefix, cavesPrefix})
            for (const char* suffix : {kSignalStarting, kSignalReady, kSignalErrPort, kSignalErrStartup})
                ipc.RegisterSignalHandler(ipc.GetSignal(prefix + suffix), IPCSignalHandler::FromFunction(&Record));
        sHeard.clear();
    }
    bool Heard(const std::string& name) {
        const IPCSignal signal = ipc.GetSignal(name);
        return std::find(sHeard.begin(), sHeard.end(), signal) != sHeard.end();
    }
    std::string CavesLog() const {
        return testsupport::ReadFile(cavesRoot.Sub("Gloamreach/Cluster_1/Caves/server_log.txt"));
    }
    // The master world started and ready.
    void StartMaster() {
        master = std::make_unique<ServerProcess>(
            masterRoot, std::vector<std::string>{"-offline", "-bind_ip", "127.0.0.1", "-sigprefix", masterPrefix},
            ipc.GetSessionEnvironmentEntry(), install.Program());
        ASSERT_TRUE(WaitUntil([&] {
            ipc.Poll();
            return Heard(masterPrefix + kSignalReady) || master->Exited();
        })) << master->Log();
        ASSERT_FALSE(master->Exited()) << master->Output();
    }
    // Both worlds started, linked and ready.
    void StartBoth() {
        ASSERT_NO_FATAL_FAILURE(StartMaster());

        caves = std::make_unique<ServerProcess>(
            cavesRoot,
            std::vector<std::string>{"-offline", "-bind_ip", "127.0.0.1", "-shard", "Caves", "-sigprefix", cavesPrefix},
            ipc.GetSessionEnvironmentEntry(), install.Program());
        ASSERT_TRUE(WaitUntil([&] {
            ipc.Poll();
            return Heard(cavesPrefix + kSignalReady) || caves->Exited() || Heard(cavesPrefix + kSignalErrStartup);
        })) << CavesLog();
        EXPECT_TRUE(Heard(cavesPrefix + kSignalStarting));
        EXPECT_FALSE(Heard(cavesPrefix + kSignalErrStartup)) << CavesLog();
        EXPECT_NE(CavesLog().find("[Shard] secondary shard is now ready!"), std::string::npos) << CavesLog();
        ASSERT_TRUE(WaitUntil([&] { return master->LogHas("[Shard] Secondary Caves(2) ready!") || master->Exited(); }))
            << master->Log();
    }

    HostingInstall install;
    const unsigned short linkPort = FreeLoopbackPort();
    testsupport::TempDir masterRoot;
    testsupport::TempDir cavesRoot;
    IPCManager ipc;
    const std::string masterPrefix = "GLR_ShardMaster" + std::to_string(::getpid());
    const std::string cavesPrefix = "GLR_ShardCaves" + std::to_string(::getpid());
    std::unique_ptr<ServerProcess> master;
    std::unique_ptr<ServerProcess> caves;
};

TEST_F(ShardProcesses, SecondaryLinksToItsMasterAndRaisesReady) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());

    // Stopping the secondary first lets the master see it go; both save and end with 0.
    ipc.SendSignal(ipc.GetSignal(cavesPrefix + kSignalKill));
    ASSERT_TRUE(WaitUntil([&] { return caves->Exited(); }));
    EXPECT_EQ(caves->ExitCode(), 0) << caves->Output();
    ipc.SendSignal(ipc.GetSignal(masterPrefix + kSignalKill));
    ASSERT_TRUE(WaitUntil([&] { return master->Exited(); }));
    EXPECT_EQ(master->ExitCode(), 0) << master->Output();
    EXPECT_EQ(master->Log().find("LUA ERROR"), std::string::npos);
    EXPECT_EQ(CavesLog().find("LUA ERROR"), std::string::npos);
}

// Each world's crash ends it by its signal and leaves a dump named by its role in its product
// folder; a world whose dump cannot be written says so and ends the same way.
TEST_F(ShardProcesses, ACrashedWorldLeavesItsDumpUnderItsRolesName) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const struct {
        const char* word;
        ServerProcess* process;
        std::string product;
        std::string log;
    } worlds[] = {
        {"master", master.get(), masterRoot.Sub("Gloamreach/"),
         masterRoot.Sub("Gloamreach/Cluster_1/Master/server_log.txt")},
        {"caves", caves.get(), cavesRoot.Sub("Gloamreach/"),
         cavesRoot.Sub("Gloamreach/Cluster_1/Caves/server_log.txt")},
    };
    for (const auto& world : worlds) {
        SCOPED_TRACE(world.word);
        const std::string dump = world.product + "gloamreach_" + world.word + ".dmp";
        world.process->Signal(SIGSEGV);
        ASSERT_TRUE(WaitUntil([&] { return world.process->Exited(); }));
        EXPECT_EQ(world.process->ExitCode(), 128 + SIGSEGV) << world.process->Output();
        EXPECT_NE(testsupport::ReadFile(world.log).find(std::string("/Gloamreach/gloamreach_") + world.word +
                                                        ".dmp written."),
                  std::string::npos);

        const std::vector<std::string> comments = testdump::ReadDump(dump).Comments();
        ASSERT_EQ(comments.size(), 5u);
        EXPECT_EQ(comments[0].rfind(std::string("VERSION: ") + world.word + ", Build: ", 0), 0u) << comments[0];
        EXPECT_EQ(comments[1].rfind("LUA STACK:\n", 0), 0u);
        EXPECT_EQ(comments[2].rfind("LOGS: \n", 0), 0u);
        EXPECT_EQ(std::count(comments[2].begin(), comments[2].end(), '\n'), 21) << "the heading and 20 lines";
        EXPECT_EQ(comments[3], std::string("CLIENT MODS:\nnone\n") + '\0');
        EXPECT_EQ(comments[4], std::string("SERVER MODS:\nnone\n") + '\0');
        const std::string other =
            world.product + "gloamreach_" + (world.word == std::string("master") ? "caves" : "master") + ".dmp";
        EXPECT_FALSE(std::filesystem::exists(other));
    }
}

TEST_F(ShardProcesses, ADumpThatCannotBeWrittenIsReported) {
    // Where the dump would go a folder stands: nothing can be created there, whoever runs the test.
    std::filesystem::create_directories(masterRoot.Sub("Gloamreach/gloamreach_master.dmp"));
    ASSERT_NO_FATAL_FAILURE(StartMaster());
    master->Signal(SIGSEGV);
    ASSERT_TRUE(WaitUntil([&] { return master->Exited(); }));
    EXPECT_EQ(master->ExitCode(), 128 + SIGSEGV) << master->Output();
    const std::string log = master->Log();
    const size_t line = log.find("Failed to create dump file ");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string text = log.substr(line, log.find('\n', line) - line);
    EXPECT_TRUE(text.ends_with("/Gloamreach/gloamreach_master.dmp")) << text;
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
    RakNet::BitStream in =
        RakNet::BitStream::ReadOnlyView(packet.bytes.data(), static_cast<RakNet::BitSize_t>(packet.bytes.size() * 8));
    in.SetReadOffset(8);
    uint8_t id = 0;
    return in.Read(id) && id == ID_SHD_O2P_LAN_MIGRATION_INFO && ReadShardString(in, move.address) &&
           in.Read(move.port) && ReadShardString(in, move.password);
}

// A script line that prints the player's vanity items as the world's client table lists them.
const std::string kPrintVanity =
    std::string("for _, row in ipairs(TheNet:GetClientTable() or {}) do if row.userid == '") + kMover +
    "' then print('[test] vanity ' .. table.concat(row.vanity or {}, ',')) end end";

// A player moves between the worlds as processes: the master's script sends it to the secondary,
// where it is admitted without a second inventory check and lists the vanity item it joined
// with; the secondary's script sends it back.
TEST_F(ShardProcesses, APlayerMigratesToTheSecondaryWithItsInventoryAndBack) {
    master = std::make_unique<ServerProcess>(masterRoot, std::vector<std::string>{"-offline", "-bind_ip", "127.0.0.1"},
                                             std::string(), install.Program());
    caves = std::make_unique<ServerProcess>(
        cavesRoot, std::vector<std::string>{"-offline", "-bind_ip", "127.0.0.1", "-shard", "Caves"}, std::string(),
        install.Program());
    const auto cavesLog = [&] { return CavesLog(); };
    const auto cavesLogHas = [&](const std::string& text) { return cavesLog().find(text) != std::string::npos; };
    ASSERT_TRUE(WaitUntil([&] {
        return master->LogHas("[Shard] Secondary Caves(2) ready!") || master->Exited() || caves->Exited();
    })) << master->Log()
        << cavesLog();
    const unsigned short port = HostedPort(*master);
    ASSERT_NE(port, 0) << master->Log();

    const uint32_t vanity = HashedString("bellox_head_doll").GetHash();
    TestClient joining;
    ASSERT_TRUE(joining.Connect(port, ""));
    joining.Introduce(kMover, "mover");
    ASSERT_TRUE(joining.CompleteJoin({vanity})) << master->Log();
    ASSERT_TRUE(WaitUntil([&] { return master->LogHas(std::string("[hosting] authenticated ") + kMover); }));

    // Only a player with a saved record leaves the master.
    master->WriteLine(std::string("TheNet:SerializeUserSession('") + kMover +
                      "', 'return {}', true) print('[test] migrating ' .. tostring(TheShard:StartMigration('" + kMover +
                      "', 2)))");
    Move move;
    ASSERT_TRUE(WaitForMove(joining, move)) << master->Log() << cavesLog();
    EXPECT_TRUE(master->LogHas("[test] migrating true"));
    EXPECT_EQ(move.address, "127.0.0.1");
    TestClient arriving;
    ASSERT_TRUE(arriving.Connect(move.port, move.password)) << cavesLog();
    arriving.Introduce(kMover, "mover");
    ASSERT_TRUE(arriving.CompleteArrival()) << cavesLog();
    ASSERT_TRUE(WaitUntil([&] {
        return master->LogHas(std::string("[Shard] Completed migration #1 for player (") + kMover + ")") ||
               master->Exited();
    })) << master->Log();
    caves->WriteLine(kPrintVanity);
    EXPECT_TRUE(WaitUntil([&] { return cavesLogHas("[test] vanity bellox_head_doll") || caves->Exited(); }))
        << cavesLog();

    caves->WriteLine(std::string("print('[test] returning ' .. tostring(TheShard:StartMigration('") + kMover +
                     "', 1)))");
    Move back;
    ASSERT_TRUE(WaitForMove(arriving, back)) << cavesLog();
    EXPECT_EQ(back.port, port);
    TestClient returning;
    ASSERT_TRUE(returning.Connect(back.port, back.password)) << master->Log();
    returning.Introduce(kMover, "mover");
    ASSERT_TRUE(returning.CompleteArrival()) << master->Log();
    ASSERT_TRUE(WaitUntil([&] {
        return master->LogHas(std::string("[Shard] Completed migration #2 for player (") + kMover + ")") ||
               master->Exited();
    })) << master->Log()
        << cavesLog();
    master->WriteLine(kPrintVanity);
    EXPECT_TRUE(WaitUntil([&] { return master->LogHas("[test] vanity bellox_head_doll") || master->Exited(); }))
        << master->Log();
    EXPECT_EQ(master->Log().find("LUA ERROR"), std::string::npos);
    EXPECT_EQ(cavesLog().find("LUA ERROR"), std::string::npos);
}

}  // namespace
