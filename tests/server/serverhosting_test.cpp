// The dedicated server hosting its world, as a process: a copy of the program beside a data
// folder whose scripts host at once (tests/data/hosting), a storage root with the cluster's
// settings, the signals to the client that started it, and clients of tools/netgame joining it on
// 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "server/hosting_install.h"
#include "server/netgame_client.h"
#include "server/server_process.h"
#include "support/test_support.h"
#include "systemlib/ipcmanager.h"

namespace {

using namespace servertest;
namespace fs = std::filesystem;

// A storage root whose cluster holds six players on a port the system chooses.
void WriteCluster(const testsupport::TempDir& root, const std::string& extraCluster = std::string()) {
    root.Write("Gloamreach/Cluster_1/cluster.ini",
               "[GAMEPLAY]\nmax_players = 6\n[NETWORK]\ncluster_name = Hosting Fixture\noffline_cluster = true\n" +
                   extraCluster);
    root.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
}

// The signals a client that started the server hears, in order.
class Supervisor {
public:
    Supervisor() : prefix("GLR_Hosting" + std::to_string(::getpid())) {
        ipc.SetEnabled(true);
        for (const char* suffix : {kSignalStarting, kSignalReady, kSignalErrPort, kSignalErrStartup}) {
            ipc.RegisterSignalHandler(ipc.GetSignal(prefix + suffix), IPCSignalHandler::FromFunction(&Record));
            sNames[ipc.GetSignal(prefix + suffix)] = suffix;
        }
        sHeard.clear();
    }
    bool AwaitReady(ServerProcess& server) {
        return WaitUntil([&] {
            ipc.Poll();
            return Heard(kSignalReady) || server.Exited();
        });
    }
    bool Heard(const char* suffix) const { return std::find(sHeard.begin(), sHeard.end(), suffix) != sHeard.end(); }
    const std::vector<std::string>& Signals() const { return sHeard; }

    IPCManager ipc;
    const std::string prefix;

private:
    static void Record(IPCSignal signal) { sHeard.push_back(sNames[signal]); }
    static inline std::map<IPCSignal, std::string> sNames;
    static inline std::vector<std::string> sHeard;
};

// Started by a client, offline, on loopback: the server announces its start, hosts its world on the
// port it got, raises "_Ready" after "_Starting" although its world loaded during start-up; a
// client joins and is admitted; "_Kill" saves and ends it with 0. The host's own entry going away
// at the end tells the scripts nothing.
TEST(ServerHosting, AClientJoinsTheWorldOfAServerAClientStarted) {
    HostingInstall install;
    testsupport::TempDir root;
    WriteCluster(root);
    Supervisor supervisor;
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1", "-sigprefix", supervisor.prefix},
                         supervisor.ipc.GetSessionEnvironmentEntry(), install.Program());
    ASSERT_TRUE(supervisor.AwaitReady(server)) << server.Log();
    ASSERT_FALSE(server.Exited()) << server.Output();
    EXPECT_EQ(supervisor.Signals(), (std::vector<std::string>{kSignalStarting, kSignalReady}));
    const std::string log = server.Log();
    EXPECT_NE(log.find("  Dedicated: true"), std::string::npos);
    EXPECT_NE(log.find("  MaxPlayers: 6"), std::string::npos);
    EXPECT_NE(log.find("[hosting] hosting"), std::string::npos);
    const unsigned short port = HostedPort(server);
    ASSERT_NE(port, 0) << log;

    NetgameClient client(port, "222");
    EXPECT_TRUE(client.WaitFor("joinserver Hosting Fixture false"));
    EXPECT_TRUE(client.WaitFor("state 6"));
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("[hosting] authenticated OU_222") || server.Exited(); }))
        << server.Log();
    EXPECT_TRUE(client.WaitFor("loadmap client_temp/server_save"));
    // The listing's players: the client, numbered 1; the host's own entry is nobody.
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("[hosting] players 1=") || server.Exited(); }));
    EXPECT_FALSE(server.LogHas("[Host]"));

    supervisor.ipc.SendSignal(supervisor.ipc.GetSignal(supervisor.prefix + kSignalKill));
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    EXPECT_EQ(Count(server.Log(), "[hosting] SaveAndShutdown"), 1u);
    EXPECT_FALSE(server.LogHas("LUA ERROR"));
    EXPECT_EQ(Count(server.Log(), "[hosting] left "), Count(server.Log(), "[hosting] left OU_222"));
}

// Two players on a dedicated server that no client started: each client holds the server's own
// entry besides the two players' (three objects), and counts and lists the two players only.
TEST(ServerHosting, EachClientCountsAndListsThePlayersButNotTheServer) {
    HostingInstall install;
    testsupport::TempDir root;
    WriteCluster(root);
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"}, std::string(), install.Program());
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("[hosting] hosting offline") || server.Exited(); }))
        << server.Output();
    const unsigned short port = HostedPort(server);
    ASSERT_NE(port, 0) << server.Log();

    NetgameClient first(port, "222");
    NetgameClient second(port, "333");
    for (const NetgameClient* client : {&first, &second}) {
        EXPECT_TRUE(client->WaitFor("players 2 OU_222,OU_333")) << testsupport::ReadFile(client->Path());
        EXPECT_TRUE(client->WaitFor("clients 3")) << testsupport::ReadFile(client->Path());
        EXPECT_FALSE(client->HasPrefix("scripterror")) << testsupport::ReadFile(client->Path());
    }
    EXPECT_FALSE(server.LogHas("LUA ERROR"));
}

}  // namespace
