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
#include <regex>
#include <string>
#include <vector>

#include "server/server_process.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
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
// server hosts within the LAN ports 10998 to 11018: the test holds one of those nobody holds. A
// server that did not start writes nothing of its game: its scripts stop without their save, and a
// shard kept as its archive is left byte for byte (its log, which cannot be a file there, is on the
// console; the shard has no earlier session's log that the start would back up).
TEST(ServerProgram, APortAnotherProgramHoldsEndsTheServerWithAFailure) {
    for (const bool archived : {false, true}) {
        SCOPED_TRACE(archived ? "a shard kept as its archive" : "a shard's folder");
        testsupport::TempDir root;
        int holder = -1;
        const unsigned short heldPort = HoldFreeLanPort(holder);
        ASSERT_NE(heldPort, 0);
        const std::string port = std::to_string(heldPort);
        const std::string settings = "[NETWORK]\nserver_port = " + port + "\n";
        const std::string archivePath = root.Sub("Gloamreach/Cluster_1/Master.zip");
        if (archived) {
            // A shard with its save folders, which a start adds to an archive that lacks them.
            std::filesystem::create_directories(root.Sub("Gloamreach/Cluster_1"));
            std::vector<testzip::Member> entries = {
                {"save/multiplayer_settings", kSampleWorldSeed}, {"server.ini", settings}, {"save/", ""}};
            for (const char* folder :
                 {"mod_config_data", "event_match_stats", "world_presets", "server_temp", "client_temp", "session"})
                entries.push_back({std::string("save/") + folder + "/", "", true});
            testzip::WriteArchive(archivePath, entries);
        } else {
            root.Write("Gloamreach/Cluster_1/Master/server.ini", settings);
        }
        const std::string archive = archived ? testsupport::ReadFile(archivePath) : std::string();
        ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"});
        ASSERT_TRUE(WaitUntil([&] { return server.Exited(); })) << server.Log();
        ::close(holder);
        EXPECT_EQ(server.ExitCode(), 1);
        const std::string log = archived ? server.Output() : server.Log();
        const std::string said = "could not use port " + port + ": SOCKET_PORT_ALREADY_IN_USE";
        EXPECT_NE(log.find(said), std::string::npos) << log;
        EXPECT_NE(server.Output().find(said), std::string::npos) << server.Output();
        EXPECT_NE(log.find("the server could not start hosting (SOCKET_PORT_ALREADY_IN_USE): it stops"),
                  std::string::npos);
        // No world was made for nobody, and nothing was saved.
        EXPECT_EQ(log.find("the world is ready"), std::string::npos);
        EXPECT_EQ(log.find("SaveAndShutdown"), std::string::npos) << log;
        if (archived) {
            EXPECT_TRUE(testsupport::ReadFile(archivePath) == archive) << "the archive changed";
        } else {
            EXPECT_FALSE(std::filesystem::exists(root.Sub("Gloamreach/Cluster_1/Master/save/campfire_nights")));
            EXPECT_EQ(testsupport::ReadFile(root.Sub("Gloamreach/Cluster_1/Master/server.ini")), settings);
        }
        ExpectCleanScripts(log);
    }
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

// A shard kept as its archive runs one server at a time, as a shard's folder does. One started
// beside a running one ends with 1 and leaves the archive byte for byte; one started while the
// other ends (its shutdown save not yet written) waits for it, its port included, and resumes the
// snapshot that save told of.
TEST(ServerProgram, AShardKeptAsItsArchiveRunsOneServerAtATime) {
    testsupport::TempDir root;
    int holder = -1;
    const unsigned short port = HoldFreeLanPort(holder);
    ::close(holder);
    ASSERT_NE(port, 0);
    const std::string archivePath = root.Sub("Gloamreach/Cluster_1/Master.zip");
    std::filesystem::create_directories(root.Sub("Gloamreach/Cluster_1"));
    testzip::WriteArchive(archivePath,
                          {{"save/", ""},
                           {"save/session/", ""},
                           {"save/multiplayer_settings", std::string(kSampleWorldSeed) + "save_interval = 600\n"},
                           {"server.ini", "[NETWORK]\nserver_port = " + std::to_string(port) + "\n"}});
    const std::vector<std::string> arguments = {"-offline", "-bind_ip", "127.0.0.1"};
    ServerProcess first(root, arguments, {}, GLR_SERVER_PATH, "first.txt");
    ASSERT_TRUE(WaitUntil([&] { return first.OutputHas("the world is ready") || first.Exited(); })) << first.Output();
    ASSERT_FALSE(first.Exited()) << first.Output();

    // Stopped for the look, so that its own saves leave the archive alone meanwhile; it still runs.
    first.Signal(SIGSTOP);
    const std::string archive = testsupport::ReadFile(archivePath);
    {
        ServerProcess beside(root, arguments, {}, GLR_SERVER_PATH, "beside.txt");
        ASSERT_TRUE(WaitUntil([&] { return beside.Exited(); }));
        EXPECT_EQ(beside.ExitCode(), 1);
        EXPECT_TRUE(beside.OutputHas("is in use by another game: this one ends without touching its files"))
            << beside.Output();
    }
    EXPECT_TRUE(testsupport::ReadFile(archivePath) == archive) << "the archive changed";
    first.Signal(SIGCONT);

    // Its shutdown save waits until the test lets it go, so that the next server starts while it ends.
    const std::string letGo = "Gloamreach/Cluster_2/Master/save/let_go";
    first.WriteLine(
        "local save = SaveAndShutdown SaveAndShutdown = function() local go repeat "
        "RurIze:GetPersistentStringInClusterSlot(2, 'Master', 'let_go', function(ok) go = ok end) "
        "until go save() end print('the save waits')");
    ASSERT_TRUE(WaitUntil([&] { return first.OutputHas("the save waits") || first.Exited(); })) << first.Output();
    first.Signal(SIGTERM);
    ServerProcess next(root, arguments, {}, GLR_SERVER_PATH, "next.txt");
    const std::string waits = "is held by a game that is ending: this one waits for it to end (at most 15 s)";
    ASSERT_TRUE(WaitUntil([&] { return next.OutputHas(waits) || next.Exited(); })) << next.Output();
    ASSERT_FALSE(next.Exited()) << next.Output();
    root.Write(letGo, "");
    ASSERT_TRUE(WaitUntil([&] { return first.Exited(); }));
    EXPECT_EQ(first.ExitCode(), 0) << first.Output();
    std::smatch saved;
    const std::string firstOutput = first.Output();
    ASSERT_TRUE(std::regex_search(firstOutput, saved,
                                  std::regex("saved snapshot ([0-9]+) of session ([0-9A-Za-z_]+) \\(shutdown\\)")))
        << firstOutput;

    ASSERT_TRUE(WaitUntil([&] { return next.OutputHas("the world is ready") || next.Exited(); })) << next.Output();
    ASSERT_FALSE(next.Exited()) << next.Output();
    char snapshot[11];
    std::snprintf(snapshot, sizeof snapshot, "%010lu", std::stoul(saved[1]));
    const std::string session = saved[2];
    EXPECT_TRUE(next.OutputHas("resumed session " + session + " from session/" + session + "/" + snapshot))
        << next.Output();
    next.Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return next.Exited(); }));
    EXPECT_EQ(next.ExitCode(), 0);
}

}  // namespace
