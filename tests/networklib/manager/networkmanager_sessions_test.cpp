// What a client's network manager keeps beside its sessions: the chat log with its backups, the
// console reader whose lines become console commands, and the name it gives its user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../manual_clock.h"
#include "../network_fixture.h"
#include "platform/store/storeuser.h"
#include "simlib/commandlineoptions.h"
#include "../store_fixture.h"
#include "systemlib/fileutil.h"
#include "transport/peer_harness.h"

namespace sessionstest {
namespace {

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> data;
    FileUtil::ReadWholeFile(path, data, 1 << 20);
    return std::string(data.begin(), data.end());
}

size_t CountFiles(const std::string& folder) {
    std::vector<std::string> files;
    FileUtil::ListDirectory(folder, files, FileUtil::kEntryFile, false);
    return files.size();
}

class ClientSessions : public nettest::NetworkTest {
protected:
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        PersistentStorage::CreateUserFolders();
        saved = GetCommandLineOptions();
    }
    void TearDown() override {
        GetCommandLineOptions() = saved;
        nettest::NetworkTest::TearDown();
    }
    CommandLineOptions saved;
};

// "client_chat_log" in the storage root, the previous one backed up first; after a world save the
// client's two logs are backed up again once the backup period has passed.
TEST_F(ClientSessions, TheChatLogAndItsBackups) {
    webtest::ManualClock clock;
    const std::string root = PersistentStorage::GetStorageRoot();
    ASSERT_TRUE(FileUtil::WriteWholeFile(root + "client_chat_log.txt", "yesterday\n", 10));
    ASSERT_TRUE(FileUtil::WriteWholeFile(root + "client_log.txt", "the log\n", 8));
    GetCommandLineOptions().backupLogCount = 3;
    GetCommandLineOptions().backupLogPeriod = 60;
    cNetworkManager net;
    ASSERT_NE(net.GetChatLog(), nullptr);
    EXPECT_EQ(GetChatLogger(), net.GetChatLog());
    EXPECT_EQ(net.GetChatLog()->GetPath(), root + "client_chat_log.txt");
    net.GetChatLog()->Log(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Say] hello");
    EXPECT_NE(ReadText(root + "client_chat_log.txt").find("[Say] hello"), std::string::npos);
    ASSERT_EQ(CountFiles(root + "backup/client_chat_log/"), 1u);
    EXPECT_EQ(CountFiles(root + "backup/client_log/"), 0u);

    clock.Advance(59);
    net.BackupLogsIfDue();
    EXPECT_EQ(CountFiles(root + "backup/client_log/"), 0u);
    clock.Advance(2);
    net.BackupLogsIfDue();
    EXPECT_EQ(CountFiles(root + "backup/client_log/"), 1u);
    // The period starts again.
    net.BackupLogsIfDue();
    EXPECT_EQ(CountFiles(root + "backup/client_log/"), 1u);
    std::vector<std::string> chatBackups;
    FileUtil::ListDirectory(root + "backup/client_chat_log/", chatBackups, FileUtil::kEntryFile, false);
    EXPECT_GE(chatBackups.size(), 1u);
}

// The console reader of a client: lines of its input reach the scripts' ExecuteConsoleCommand in
// the frame after they arrive, empty lines none; none are read when the console is off.
class ConsoleLines : public nettest::NetworkTest {
protected:
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        ASSERT_EQ(::pipe(fds), 0);
    }
    void TearDown() override {
        if (fds[1] >= 0) ::close(fds[1]);
        ::close(fds[0]);
        nettest::NetworkTest::TearDown();
    }
    // A client's manager reading the pipe, with a simulation that records its console commands.
    void Start() {
        NetworkCommandLine line;
        line.consoleInput = fds[0];
        net = std::make_unique<cNetworkManager>(line);
        sim = std::make_unique<Simulation>(&shell);
        sim->CreateLuaState();
        ASSERT_EQ(luaL_dostring(sim->GetLuaState(), "lines = {} function ExecuteConsoleCommand(l) lines[#lines + 1] = l end"), 0);
    }
    void Type(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
    std::string Lines() {
        lua_State* L = sim->GetLuaState();
        luaL_dostring(L, "return table.concat(lines, '|')");
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }
    void StopSimulation() {
        net->SetSimulation(nullptr);
        net.reset();
        sim.reset();
    }

    int fds[2] = {-1, -1};
    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    std::unique_ptr<cNetworkManager> net;
    std::unique_ptr<Simulation> sim;
};

TEST_F(ConsoleLines, AClientsConsoleLinesBecomeConsoleCommands) {
    Start();
    // Typed before the scripts run: they wait for the simulation.
    Type("c_spawn('rock')\n\n");
    net->Update(0.0);
    Type("print(1)\r\nlast line without its end");
    ::close(fds[1]);
    fds[1] = -1;
    net->SetSimulation(sim.get());
    ASSERT_TRUE(peertest::Eventually([&] {
        net->Update(0.0);
        return Lines() == "c_spawn('rock')|print(1)|last line without its end";
    }));
    EXPECT_TRUE(log.Contains("RemoteCommandInput: \"c_spawn('rock')\""));
    StopSimulation();
}

TEST_F(ConsoleLines, AProductionBuildWithTheConsoleOffReadsNone) {
    for (const char* setting : {"false", "TRUE"}) {
        SCOPED_TRACE(setting);
        testsupport::TempDir folder;
        IniFileSet inis;
        inis.GetRegistry().Load(IniFileSet::kClient,
                                folder.Write("client.ini", std::string("[MISC]\nconsole_enabled = ") + setting + "\n")
                                    .c_str());
        SetIniFileSet(&inis);
        Start();
        SetIniFileSet(nullptr);
        net->SetSimulation(sim.get());
        Type("c_spawn('rock')\n");
        for (int frame = 0; frame < 20; ++frame) {
            net->Update(0.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(Lines(), "");
        StopSimulation();
    }
}

// A reader that met the end of its input stopped itself; it is still waited for when it goes.
TEST(ConsoleReader, AReaderThatStoppedItselfIsWaitedFor) {
    for (int i = 0; i < 10; ++i) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[1]);
        auto reader = std::make_unique<RemoteCommandInput>(ends[0]);
        reader->Start();
        ASSERT_TRUE(peertest::Eventually([&] { return !reader->IsRunning(); }));
        reader.reset();
        ::close(ends[0]);
    }
}

// The store's persona names the local user before the account's name and the machine's.
TEST_F(ClientSessions, TheStorePersonaNamesTheLocalUser) {
    storetest::StoreWorldFixture store;
    StoreUserSession ada(store.world, storetest::kAda);
    SetStoreUser(&ada);
    cNetworkManager net;
    EXPECT_EQ(net.GetLocalUserName(), "Ada");
    SetStoreUser(nullptr);
    EXPECT_NE(net.GetLocalUserName(), "Ada");
    EXPECT_FALSE(net.GetLocalUserName().empty());
}

}  // namespace
}  // namespace sessionstest
