// A client that hosts a cluster: the built dedicated server started twice as its children, a
// master and "Caves" on 127.0.0.1, followed through their signals until both worlds are ready,
// then stopped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "networklib/manager/networkmanager.h"
#include "server/hosting_install.h"
#include "server/server_process.h"
#include "support/flavour_scope.h"
#include "support/test_support.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/persistentstorage.h"

namespace {

using namespace servertest;

// Signal 0 delivers nothing and only asks whether the pid exists. ESRCH is the one answer that
// counts: EPERM would mean a live process, and a child that has exited but not been reaped still
// exists. Pid 0 is refused first, because kill(0, ...) addresses the caller's own process group.
bool IsGone(uint32_t pid) { return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

TEST(ClusterChildren, AClientHostsBothWorldsOfItsClusterAndStopsThem) {
    testsupport::FlavourScope flavour(ProcessFlavour::Client);
    HostingInstall install;
    testsupport::TempDir root;
    // The cluster's files as the client writes them, on ports nobody else holds.
    const std::string cluster = "Gloamreach/Cluster_1/";
    root.Write(cluster + "cluster.ini",
               "[GAMEPLAY]\nmax_players = 6\npause_when_empty = true\n[NETWORK]\ncluster_name = Child Fixture\n"
               "offline_cluster = true\n[MISC]\nconsole_enabled = true\n[SHARD]\nshard_enabled = true\n"
               "bind_ip = 127.0.0.1\nmaster_ip = 127.0.0.1\nmaster_port = " +
                   std::to_string(FreeLoopbackPort()) + "\ncluster_key = plainGroove\n");
    root.Write(cluster + "Master/server.ini", "[NETWORK]\nserver_port = 0\n[SHARD]\nis_master = true\n");
    root.Write(cluster + "Caves/server.ini", "[NETWORK]\nserver_port = 0\n[SHARD]\nis_master = false\nname = Caves\nid = 2\n");
    PersistentStorage::ResetState();
    PersistentStorage::SetStorageRoot(root.Path());

    IPCManager ipc;
    // The global holds a plain pointer to this stack object, set before the network manager is
    // made and cleared before the object goes.
    SetIPCManager(&ipc);
    ipc.SetEnabled(true);
    {
        // The block destroys the network manager while the IPC manager is still registered.
        NetworkCommandLine line;
        line.bindAddress = "127.0.0.1";
        cNetworkManager net(line);
        net.SetDedicatedServerProgram(install.Program(), std::filesystem::path(install.Program()).parent_path());
        ASSERT_TRUE(net.StartDedicatedServers(1, true, false));
        // Reads the file anew on each call; gtest evaluates the streamed calls below only when an
        // expectation fails.
        const auto log = [&](const char* shard) {
            return testsupport::ReadFile(root.Sub(cluster + shard + "/server_log.txt"));
        };
        // Each round polls the signals and checks both children for an exit. An error also ends
        // the wait, so a failed child shows at once instead of at the timeout; the next
        // expectation tells the two outcomes apart.
        EXPECT_TRUE(WaitUntil([&] {
            ipc.Poll();
            net.GetMasterProcess()->CheckTerminated();
            net.GetSecondProcess()->CheckTerminated();
            return net.GetChildProcessStatus() == 3 || net.GetChildProcessError();
        })) << log("Master") << log("Caves");
        EXPECT_FALSE(net.GetChildProcessError()) << log("Master") << log("Caves");
        EXPECT_EQ(net.GetRunningClusterName(), "Cluster_1");

        // Taken before the stop, so the checks after it don't depend on what the process objects
        // then hold.
        const uint32_t master = net.GetMasterProcess()->GetProcessID();
        const uint32_t caves = net.GetSecondProcess()->GetProcessID();
        EXPECT_TRUE(net.StopDedicatedServers());
        // Checked without waiting: both children must be ended and reaped by the time the stop
        // returns.
        EXPECT_TRUE(IsGone(master));
        EXPECT_TRUE(IsGone(caves));
        EXPECT_EQ(net.GetRunningClusterName(), "");
        // Read after the master is gone, so its shutdown is covered too.
        EXPECT_EQ(log("Master").find("LUA ERROR"), std::string::npos);
    }
    SetIPCManager(nullptr);
    PersistentStorage::ResetState();
}

}  // namespace
