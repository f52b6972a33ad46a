// The client program on the test's X server with its "Graphics Error" box up (a script loads an
// effect the data folder lacks): a console stop ends it through its shutdown, with the exit
// status of a run that started well, and nothing it started (the box's process and the one SDL
// forks for the box) stays behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "../gloamreach/installed_client.h"
#include "client_environment.h"
#include "process_tree.h"
#include "support/quiet_globals.h"
#include "support/test_support.h"
#include "systemlib/childprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The effect loads on the update thread, so that it fails in the next frame's queued commands.
const char* kBrokenEffectScript = R"(
local loaded = false
function WallUpdate(dt)
    if loaded then return end
    loaded = true
    RurIze:RegisterPrefab("broken", {{type = "SHADER", file = "shaders/broken.qsh"}})
    RurIze:LoadPrefabs({"broken"})
end
)";

using windowtest::Descendants;
using windowtest::IsBox;
using windowtest::IsGone;
using windowtest::ReadText;

class ClientMessageBoxTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(ClientMessageBoxTest, AStopWhileTheBoxIsUpRunsTheShutdownAndLeavesNoProcess) {
    const int signal = GetParam();
    const clienttest::InstalledClient installed("client_message_box_" + std::to_string(signal));
    std::ofstream(installed.root / "data" / "scripts" / "main.lua") << testsupport::kQuietGlobals << kBrokenEffectScript;
    const fs::path storage = installed.root / "storage";
    const windowtest::ClientEnvironment environment(installed.root);
    ChildProcess client(installed.program.string(), {"-persistent_storage_root", storage.string()}, std::string());
    ASSERT_TRUE(client.Start(std::string(), std::string()));
    const auto pid = static_cast<pid_t>(client.GetProcessID());
    const fs::path log = storage / "Gloamreach" / "client_log.txt";

    // The box is up once the failure is logged and the client has a process below it: the box's
    // own, and the one SDL forks to show it, which comes a moment later.
    std::set<pid_t> below;
    auto look = [&] {
        for (pid_t child : Descendants(pid)) below.insert(child);
        return below.size();
    };
    const bool up = testsupport::WaitUntil(
        [&] {
            const bool failed =
                ReadText(log).find("Error processing render buffer command InitializeEffect") != std::string::npos;
            return (failed && look() >= 1) || client.HasExited();
        },
        240s);
    ASSERT_TRUE(up && !below.empty()) << ReadText(log);
    testsupport::WaitUntil([&] { return look() >= 2; }, 10s);
    for (pid_t child : below) EXPECT_TRUE(IsBox(child)) << child;
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.HasExited(); }, 120s)) << ReadText(log);
    int code = -1;
    ASSERT_TRUE(client.GetExitCode(code));
    EXPECT_EQ(code, 0) << ReadText(log);
    EXPECT_NE(ReadText(log).find("Shutting down"), std::string::npos);
    // The settings were saved, with the keys start-up wrote into them.
    EXPECT_NE(ReadText(storage / "Gloamreach" / "client.ini").find("use_threaded_renderer"), std::string::npos);
    for (pid_t child : below) EXPECT_TRUE(testsupport::WaitUntil([&] { return IsGone(child); }, 30s)) << child;
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientMessageBoxTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Terminate" : "Interrupt");
                         });

}  // namespace
