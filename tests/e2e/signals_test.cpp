// A supervisor that started the server with a signal prefix hears it start and become ready,
// and stops it with "_Kill": the world is saved on the way out. A hosting client's record of
// its child follows the server through world generation to ready.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "networklib/hosting/dedicatedserverprocess.h"
#include "programrun.h"
#include "systemlib/ipcmanager.h"

namespace e2e {
namespace {

std::vector<std::string>& Heard() {
    static std::vector<std::string> heard;
    return heard;
}

// The process's signal manager while it lives: ChildProcess hands its session to the server
// and sends the stop signal through it.
class Supervisor {
public:
    Supervisor() {
        mIpc.SetEnabled(true);
        SetIPCManager(&mIpc);
    }
    ~Supervisor() { SetIPCManager(nullptr); }
    void Listen(const std::string& name, void (*handler)(IPCSignal)) {
        ASSERT_TRUE(mIpc.RegisterSignalHandler(mIpc.GetSignal(name), IPCSignalHandler::FromFunction(handler)));
    }
    void Poll() { mIpc.Poll(); }
    IPCManager& Manager() { return mIpc; }

private:
    IPCManager mIpc;
};

TEST(ServerSignals, StartingThenReadyAndKillSaves) {
    testsupport::TempDir root;
    WriteSampleSettings(root, "scripted_entities = 4\nsave_interval = 600\nworld_size = 64\n");
    const std::string prefix = "GLR_E2E" + std::to_string(::getpid());
    Heard().clear();
    Supervisor supervisor;
    supervisor.Listen(prefix + kSignalStarting, [](IPCSignal) { Heard().push_back(kSignalStarting); });
    supervisor.Listen(prefix + kSignalReady, [](IPCSignal) { Heard().push_back(kSignalReady); });
    ServerRun server(root, {"-offline", "-bind_ip", "127.0.0.1", "-cloudserver_os_bind_port", "-sigprefix", prefix},
                     prefix + kSignalKill, prefix + kSignalShutdownNoSave);
    ASSERT_TRUE(WaitFor([&] {
        supervisor.Poll();
        return Heard().size() >= 2 || server.Exited();
    })) << "signals heard: " << Heard().size() << "\n"
        << server.Log();
    EXPECT_EQ(Heard(), (std::vector<std::string>{kSignalStarting, kSignalReady}));
    // Ready once the world has arrived and the server admits players.
    EXPECT_TRUE(server.LogHas("the world is ready"));
    server.Stop();
    EXPECT_EQ(server.WaitForExit(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("[IPC] Received shutdown signal."), std::string::npos);
    EXPECT_NE(log.find("(shutdown): 4 stones"), std::string::npos) << log;
    ExpectCleanScripts(log);
}

TEST(ServerSignals, AHostingClientsRecordSeesTheWorldGeneratedThenReady) {
    testsupport::TempDir root;
    WriteSampleSettings(root, "world_size = 64\n");
    const std::string prefix = "GLR_E2EH" + std::to_string(::getpid());
    Supervisor supervisor;
    // The record starts the server itself, as the client hosting a cluster does; the shell only
    // sends the server's output to a file and then becomes the server.
    cDedicatedServerProcess server("/bin/sh",
                                   {"-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh", root.Sub("output.txt"),
                                    GLR_SERVER_PATH, "-persistent_storage_root", root.Path(), "-offline", "-bind_ip",
                                    "127.0.0.1", "-cloudserver_os_bind_port", "-sigprefix", prefix},
                                   prefix, std::string());
    ASSERT_TRUE(server.Start());
    std::vector<int32_t> states = {server.GetChildProcessStatus()};
    const bool ready = WaitFor([&] {
        // One signal handled a call, in the order the record registered them.
        for (int i = 0; i < 3; ++i) {
            supervisor.Poll();
            if (states.back() != server.GetChildProcessStatus()) states.push_back(server.GetChildProcessStatus());
        }
        server.CheckTerminated();
        return states.back() == cDedicatedServerProcess::kReady || server.HasError();
    });
    EXPECT_TRUE(ready) << testsupport::ReadFile(ShardFolder(root) + "server_log.txt");
    EXPECT_FALSE(server.HasError());
    EXPECT_EQ(states, (std::vector<int32_t>{cDedicatedServerProcess::kNotStarted, cDedicatedServerProcess::kStarting,
                                            cDedicatedServerProcess::kWorldGen, cDedicatedServerProcess::kReady}));
    EXPECT_TRUE(server.Stop());
}

}  // namespace
}  // namespace e2e
