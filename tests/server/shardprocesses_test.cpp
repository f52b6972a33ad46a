// Two dedicated servers of one cluster as processes: a master and a secondary world link over
// loopback, each announcing its start and its readiness to the client that started them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/hosting_install.h"
#include "server/server_process.h"
#include "support/test_support.h"
#include "systemlib/ipcmanager.h"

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

TEST(ShardProcesses, SecondaryLinksToItsMasterAndRaisesReady) {
    HostingInstall install;
    const unsigned short linkPort = FreeLoopbackPort();
    testsupport::TempDir masterRoot;
    testsupport::TempDir cavesRoot;
    WriteWorld(masterRoot, linkPort, "Master", "is_master = true\n");
    WriteWorld(cavesRoot, linkPort, "Caves", "is_master = false\nname = Caves\nid = 2\n");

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

    ServerProcess master(masterRoot, {"-offline", "-bind_ip", "127.0.0.1", "-sigprefix", masterPrefix},
                         ipc.GetSessionEnvironmentEntry(), install.Program());
    ASSERT_TRUE(WaitUntil([&] {
        ipc.Poll();
        return heard(masterPrefix + kSignalReady) || master.Exited();
    })) << master.Log();
    ASSERT_FALSE(master.Exited()) << master.Output();

    ServerProcess caves(cavesRoot, {"-offline", "-bind_ip", "127.0.0.1", "-shard", "Caves", "-sigprefix", cavesPrefix},
                        ipc.GetSessionEnvironmentEntry(), install.Program());
    const auto cavesLog = [&] {
        return testsupport::ReadFile(cavesRoot.Sub("Gloamreach/Cluster_1/Caves/server_log.txt"));
    };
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

}  // namespace
