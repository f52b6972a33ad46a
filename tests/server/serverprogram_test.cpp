// The dedicated server program on the bundled sample, on temporary storage roots: the console
// line that stops it, the console events, the signals between processes and a failed start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "systemlib/ipcmanager.h"

extern char** environ;

namespace {

constexpr auto kBound = std::chrono::seconds(240);

bool WaitUntil(const std::function<bool()>& done) { return testsupport::WaitUntil(done, kBound); }

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The server with a pipe as its standard input and its output in a file of the storage root.
class ServerProcess {
public:
    ServerProcess(const testsupport::TempDir& root, std::vector<std::string> arguments,
                  const std::string& environmentEntry = std::string())
        : mRoot(root) {
        arguments.insert(arguments.begin(), {GLR_SERVER_PATH, "-persistent_storage_root", root.Path()});
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const std::string output = root.Sub("output.txt");
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) entries.push_back(*entry);
        if (!environmentEntry.empty()) entries.push_back(environmentEntry);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&mPid, GLR_SERVER_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        mInput = fds[1];
    }
    ~ServerProcess() {
        if (mInput >= 0) ::close(mInput);
        if (mPid > 0 && !mExited) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }

    void WriteLine(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(mInput, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void Signal(int signal) { ::kill(mPid, signal); }
    bool Exited() {
        if (mExited) return true;
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) != mPid) return false;
        mExited = true;
        mCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    int ExitCode() const { return mCode; }
    pid_t Pid() const { return mPid; }
    std::string Log() const { return testsupport::ReadFile(mRoot.Sub("Gloamreach/Cluster_1/Master/server_log.txt")); }
    std::string Output() const { return testsupport::ReadFile(mRoot.Sub("output.txt")); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

private:
    const testsupport::TempDir& mRoot;
    pid_t mPid = -1;
    int mInput = -1;
    bool mExited = false;
    int mCode = -1;
};

void ExpectCleanScripts(const std::string& log) {
    for (const char* problem : {"LUA ERROR", "Script error", "runtime error"})
        EXPECT_EQ(log.find(problem), std::string::npos) << problem;
}

// The sample runs night after night on the server until a console line stops it; the scripts
// save on the way out, into the shard's save folder.
TEST(ServerProgram, TheSampleRunsUntilTheConsoleShutsItDown) {
    testsupport::TempDir root;
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"});
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("night 2 falls") || server.Exited(); })) << server.Log();
    ASSERT_FALSE(server.Exited()) << server.Output();
    server.WriteLine("print(\"console says \" .. PLATFORM)");
    server.WriteLine("c_shutdown()");
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("RemoteCommandInput: \"c_shutdown()\""), std::string::npos);
    EXPECT_NE(log.find("console says WIN32"), std::string::npos);
    EXPECT_EQ(Count(log, "SaveAndShutdown: 1 night survived"), 1u);
    EXPECT_LT(log.find("SaveAndShutdown"), log.find("Shutting down"));
    EXPECT_FALSE(testsupport::ReadFile(root.Sub("Gloamreach/Cluster_1/Master/save/campfire_nights")).empty());
    EXPECT_NE(server.Output().find("Saving Dedicated server data..."), std::string::npos);
    ExpectCleanScripts(log);
}

// A console line that stops without saving leaves the record alone.
TEST(ServerProgram, AShutdownWithoutSaveCallsShutdown) {
    testsupport::TempDir root;
    ServerProcess server(root, {"-offline"});
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Reset() returning") || server.Exited(); }));
    server.WriteLine("c_shutdown(false)");
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("Shutdown: the camp is left without saving"), std::string::npos);
    EXPECT_EQ(log.find("SaveAndShutdown"), std::string::npos);
}

// Two console events: the second, while the first is being handled, does not cut the save short.
TEST(ServerProgram, TwoTerminationsGiveOneCompleteSave) {
    testsupport::TempDir root;
    ServerProcess server(root, {"-offline"});
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Reset() returning") || server.Exited(); }));
    server.Signal(SIGTERM);
    server.Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
    const std::string log = server.Log();
    EXPECT_EQ(Count(log, "SaveAndShutdown"), 1u);
    EXPECT_NE(log.find("Shutting down"), std::string::npos);
}

// Started with a prefix, the server announces its start; "_Kill" stops it with the scripts' save,
// "_ShutdownNoSave" without it.
TEST(ServerProgram, TheSignalPrefixStartsAndStops) {
    for (const char* stop : {kSignalKill, kSignalShutdownNoSave}) {
        testsupport::TempDir root;
        IPCManager ipc;
        ipc.SetEnabled(true);
        const std::string prefix = "GLR_Test" + std::to_string(::getpid());
        static bool started = false;
        started = false;
        ipc.RegisterSignalHandler(ipc.GetSignal(prefix + kSignalStarting),
                                  IPCSignalHandler::FromFunction([](IPCSignal) { started = true; }));
        ServerProcess server(root, {"-offline", "-sigprefix", prefix}, ipc.GetSessionEnvironmentEntry());
        ASSERT_TRUE(WaitUntil([&] {
            ipc.Poll();
            return started || server.Exited();
        }));
        ASSERT_TRUE(started);
        ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Reset() returning") || server.Exited(); }));
        ipc.SendSignal(ipc.GetSignal(prefix + stop));
        ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
        EXPECT_EQ(server.ExitCode(), 0);
        const std::string log = server.Log();
        EXPECT_NE(log.find("[IPC] Received shutdown signal."), std::string::npos) << stop;
        const bool save = std::string(stop) == kSignalKill;
        EXPECT_EQ(Count(log, "SaveAndShutdown"), save ? 1u : 0u) << stop;
        EXPECT_EQ(log.find("Shutdown: the camp is left without saving") != std::string::npos, !save) << stop;
    }
}

// Without a prefix no signal is created: a stop signal sent under the default names does nothing.
TEST(ServerProgram, WithoutAPrefixNoSignalIsUsed) {
    testsupport::TempDir root;
    IPCManager ipc;
    ipc.SetEnabled(true);
    ServerProcess server(root, {"-offline"}, ipc.GetSessionEnvironmentEntry());
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Reset() returning") || server.Exited(); }));
    ipc.SendSignal(ipc.GetSignal(std::string(kMasterSignalPrefix) + kSignalKill));
    server.WriteLine("print(\"still running\")");
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("still running") || server.Exited(); }));
    EXPECT_FALSE(server.Exited());
    EXPECT_FALSE(server.LogHas("[IPC]"));
    server.WriteLine("c_shutdown()");
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
}

// A parent that is gone ends the server at its first loop pass, in order.
TEST(ServerProgram, AnEndedParentStopsTheServer) {
    testsupport::TempDir root;
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) ::_exit(0);
    ::waitpid(parent, nullptr, 0);
    ServerProcess server(root, {"-offline", "-monitor_parent_process", std::to_string(parent)});
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
    EXPECT_TRUE(server.LogHas("Parent process is dead, exiting..."));
}

// The data-file upload mode ends start-up with 1, before the game exists.
TEST(ServerProgram, AFailedStartUpExitsWithOne) {
    testsupport::TempDir root;
    ServerProcess server(root, {"-submit_data_files"});
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 1);
    EXPECT_TRUE(server.LogHas("Uploading data files..."));
    EXPECT_FALSE(server.LogHas("cGame::StartPlaying"));
}

}  // namespace
