// The dedicated server program on the bundled sample, on temporary storage roots: the console
// line that stops it, the console events, the signals between processes, a failed start-up and a
// shard folder another server runs in.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/server_process.h"
#include "support/test_support.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/storagefolderlock.h"

namespace {

using namespace servertest;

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

// A server started only to update its mods ends with exit code 0 once the scripts' download is
// over: here the store's game server knows no item 123, so there is nothing to fetch.
TEST(ServerProgram, OnlyUpdatingTheModsEndsWithZero) {
    testsupport::TempDir root;
    const std::string settings = root.Write("store_gameserver.ini", "[GAMESERVER]\nregistry = " + root.Path() + "\n");
    ServerProcess server(root, {"-offline", "-only_update_server_mods"}, "GLR_STORE_GAMESERVER_SETTINGS=" + settings);
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Reset() returning") || server.Exited(); }));
    server.WriteLine("TheNet:BeginServerModSetup() TheNet:ServerModSetup('123') TheNet:DownloadServerMods()");
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("[Workshop] Item query queued IDs: 123"), std::string::npos) << log;
    EXPECT_NE(log.find("[Workshop] ItemQuery finished downloading everything"), std::string::npos);
    EXPECT_NE(log.find("FinishDownloadingServerMods Complete!"), std::string::npos);
    EXPECT_EQ(log.find("SaveAndShutdown"), std::string::npos);
}

// The scripts' quit status is the server's exit status: a status no process can return (256
// would end as 0) ends as 1, and a failure stays one whatever stops the server after it (here
// the operator's console line, which quits plainly).
TEST(ServerProgram, TheScriptsFailureIsTheExitStatus) {
    testsupport::TempDir root;
    ServerProcess server(root, {"-offline"});
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Reset() returning") || server.Exited(); }));
    server.WriteLine("RurIze:Quit(256) c_shutdown()");
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 1);
    EXPECT_TRUE(server.LogHas("SaveAndShutdown"));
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

// A port another program holds: the sample cannot host on it, so the server ends with a failure
// status and a line that names the port, rather than running a world nobody can reach. An offline
// server hosts within the LAN ports 10998 to 11018: the test holds one of those nobody holds.
TEST(ServerProgram, APortAnotherProgramHoldsEndsTheServerWithAFailure) {
    testsupport::TempDir root;
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool held = false;
    for (unsigned short candidate = 11018; candidate >= 10998 && !held; --candidate) {
        address.sin_port = htons(candidate);
        held = ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ASSERT_TRUE(held);
    const std::string port = std::to_string(ntohs(address.sin_port));
    root.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = " + port + "\n");
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"});
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); })) << server.Log();
    ::close(holder);
    EXPECT_EQ(server.ExitCode(), 1);
    const std::string said = "could not use port " + port + ": SOCKET_PORT_ALREADY_IN_USE";
    EXPECT_TRUE(server.LogHas(said)) << server.Log();
    EXPECT_NE(server.Output().find(said), std::string::npos) << server.Output();
    EXPECT_TRUE(server.LogHas("the server could not start hosting (SOCKET_PORT_ALREADY_IN_USE): it stops"));
    // No world was made for nobody.
    EXPECT_FALSE(server.LogHas("the world is ready"));
    ExpectCleanScripts(server.Log());
}

// Another server holds the shard folder: this one says so and ends before it touches a file there,
// so the other's live logs stay where they are.
TEST(ServerProgram, AShardFolderInUseEndsTheServerAndLeavesItsLogsAlone) {
    testsupport::TempDir root;
    root.Write(kSampleWorldSettings, kSampleWorldSeed);
    const std::string shard = root.Sub("Gloamreach/Cluster_1/Master/");
    root.Write("Gloamreach/Cluster_1/Master/server_log.txt", "[00:00:01]: the other server's line\n");
    root.Write("Gloamreach/Cluster_1/Master/server_chat_log.txt", "[00:00:01]: the other server's chat\n");
    StorageFolderLock otherServer;
    ASSERT_EQ(otherServer.Take(shard), StorageFolderLock::Result::kHeld);
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"});
    // It ends before it starts anything: well within the bound of a start.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Exited(); }, std::chrono::seconds(60)));
    EXPECT_EQ(server.ExitCode(), 1);
    EXPECT_NE(server.Output().find("is in use by another game: this one ends without touching its files"),
              std::string::npos)
        << server.Output();
    EXPECT_EQ(server.Log(), "[00:00:01]: the other server's line\n");
    EXPECT_EQ(testsupport::ReadFile(shard + "server_chat_log.txt"), "[00:00:01]: the other server's chat\n");
    EXPECT_FALSE(std::filesystem::exists(shard + "server_log.previous.txt"));
}

// The server on the shard folder is ending (its save still being written): a server started on it
// says that it waits, touches nothing meanwhile, and runs once the other lets go.
TEST(ServerProgram, AShardFolderWhoseServerIsEndingIsWaitedFor) {
    testsupport::TempDir root;
    root.Write(kSampleWorldSettings, kSampleWorldSeed);
    const std::string shard = root.Sub("Gloamreach/Cluster_1/Master/");
    root.Write("Gloamreach/Cluster_1/Master/server_log.txt", "[00:00:01]: the other server's line\n");
    StorageFolderLock otherServer;
    ASSERT_EQ(otherServer.Take(shard), StorageFolderLock::Result::kHeld);
    otherServer.MarkEnding();
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"});
    const std::string waits = "is held by a game that is ending: this one waits for it to end (at most 15 s)";
    ASSERT_TRUE(WaitUntil([&] { return server.Output().find(waits) != std::string::npos || server.Exited(); }))
        << server.Output();
    ASSERT_FALSE(server.Exited()) << server.Output();
    EXPECT_EQ(server.Log(), "[00:00:01]: the other server's line\n");
    otherServer.Release();

    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Reset() returning") || server.Exited(); })) << server.Output();
    ASSERT_FALSE(server.Exited()) << server.Output();
    EXPECT_TRUE(server.LogHas("Waited")) << server.Log();
    EXPECT_EQ(testsupport::ReadFile(shard + "server_log.previous.txt"), "[00:00:01]: the other server's line\n");
    server.Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
}

}  // namespace
