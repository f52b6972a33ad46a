// A supervisor that started the server with a signal prefix hears it start and become ready,
// and stops it with "_Kill": the world is saved on the way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace e2e
