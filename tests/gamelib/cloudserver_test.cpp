// A cloud server's game with its hosting backend: the remote command interface fed by the test
// through a socket pair as the backend would (control commands, script commands under the script
// lock with their printed output, the answers on the channel, the channel's end), and the
// chat-webhook report's view of the game's mods. Every wait is bounded.
#include <gtest/gtest.h>
#include <lua.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gamelib/game.h"
#include "networklib/console/backendchannel.h"
#include "networklib/web/chatwebhookreport.h"
#include "gamelib/renderjobthread.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/httpclient.h"
#include "simlib/simulation.h"
#include "simlib/webservices.h"
#include "support/file_layer_fixture.h"
#include "support/flavour_scope.h"
#include "systemlib/inifile.h"
#include "systemlib/mutex.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"

namespace {

// The scripts' console runs a line as Lua after saying which line it got.
constexpr const char* kScript = R"(
function ExecuteConsoleCommand(line)
    print("ran", line)
    local chunk = loadstring(line)
    if chunk then pcall(chunk) end
end
function AreAnyModsEnabled() return mods_enabled end
function GetEnabledModNamesDetailed() return { "mod-a", "mod-b" } end
)";

// Takes the HTTP client's requests and keeps them; none is answered.
class RecordingHttp : public HttpClient2 {
public:
    RecordingHttp() { GetHttpClient().InstallClient2(this); }
    ~RecordingHttp() override { GetHttpClient().InstallClient2(nullptr); }
    uint32_t Queue(const HttpRequest& request) override {
        sent.push_back(request);
        return static_cast<uint32_t>(sent.size());
    }
    void Update() override {}
    bool Cancel(uint32_t) override { return false; }
    void Restart() override {}

    std::vector<HttpRequest> sent;
};

class ScriptedGame : public cGame {
protected:
    Simulation* CreateSimulation() override { return new Simulation(this); }
};

class RemoteCommands : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(Sub("storage"));
        WriteData("scripts/main.lua", kScript);
        mSettings.GetRegistry().Load(IniFileSet::kCluster, Write("cluster/cluster.ini", "").c_str());
        mSettings.GetRegistry().Load(IniFileSet::kServer, Write("cluster/server.ini", "").c_str());
        SetIniFileSet(&mSettings);
        SetRenderCommandsInline(true);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        backend = ends[1];
        game = std::make_unique<ScriptedGame>();
        // As the server's start-up: the game starts under the script lock.
        Mutex& lock = *game->GetScriptLock();
        lock.Lock();
        game->GetNetworkManager()->GetBackendChannel().Adopt(ends[0]);
        NetworkCommandLine line;
        line.cloudServer = true;
        game->GetNetworkManager()->ApplyCommandLine(line);
        ASSERT_TRUE(game->StartPlaying());
        lock.Unlock();
    }
    void TearDown() override {
        if (game) game->GetNetworkManager()->StopRemoteCommandInterface();
        game.reset();
        if (backend >= 0) ::close(backend);
        SetRenderCommandsInline(false);
        SetIniFileSet(nullptr);
        PersistentStorage::ResetState();
        FileLayerTest::TearDown();
    }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::send(backend, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // The next lines the server wrote to the backend; fewer when they did not come in ten seconds.
    std::vector<std::string> Receive(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines;
        while (true) {
            for (size_t end; lines.size() < count && (end = mReceived.find('\n')) != std::string::npos;) {
                lines.push_back(mReceived.substr(0, end));
                mReceived.erase(0, end + 1);
            }
            if (lines.size() == count || std::chrono::steady_clock::now() > deadline) return lines;
            pollfd polled{backend, POLLIN, 0};
            if (::poll(&polled, 1, 20) <= 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(backend, chunk, sizeof chunk);
            if (got <= 0) return lines;
            mReceived.append(chunk, static_cast<size_t>(got));
        }
    }

    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    IniFileSet mSettings;
    std::unique_ptr<ScriptedGame> game;
    int backend = -1;
    std::string mReceived;
};

using Lines = std::vector<std::string>;

// Each line in turn, with the answers it brings and the log lines it writes. The time-out a line
// sets holds for the lines after it.
TEST_F(RemoteCommands, ControlCommandsThenTheRestAsAScriptCommand) {
    struct Row {
        const char* line;
        Lines answers;
        Lines logged;
    };
    const Row rows[] = {
        {"RCITimeout(250)RCIFileLock()print('a', nil, 3)",
         {"GLR_FileLockSuccess", "ran\tprint('a', nil, 3)", "a\tnil\t3", "GLR_RemoteCommandDone"},
         {"RCITimeout changed from 50 to 250", "RCIFileLock successfully locked"}},
        // Control commands only: nothing runs.
        {"RCIFileUnlock()RCITimeout()", {}, {"RCIFileUnlock successfully unlocked"}},
        {"RCITimeout(-5)x()", {"ran\tRCITimeout(-5)x()", "GLR_RemoteCommandDone"}, {}},
        {"RCITimeout()y()", {"ran\ty()", "GLR_RemoteCommandDone"}, {}},
        {"RCITimeout(007)", {}, {"RCITimeout changed from 250 to 7"}},
        {"RCITimeout(12345678901)z()",
         {"ran\tz()", "GLR_RemoteCommandDone"},
         {"RCITimeout failed to parse the passed parameter!"}},
        {"RCITimeout(4294967295)RCITimeout(50)", {}, {"RCITimeout changed from 7 to -1", "RCITimeout changed from -1 to 50"}},
        {"rcitimeout(5)rcifilelock()", {"ran\trcitimeout(5)rcifilelock()", "GLR_RemoteCommandDone"}, {}},
        {" RCITimeout(5)", {"ran\t RCITimeout(5)", "GLR_RemoteCommandDone"}, {}},
        {"RCITimeout(5", {"ran\tRCITimeout(5", "GLR_RemoteCommandDone"}, {}},
        // No lock is held: nothing is released, but the line is the same.
        {"RCIFileUnlock(anything)", {}, {"RCIFileUnlock successfully unlocked"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        log.Clear();
        Send(row.line);
        // A command after it answers once the line before it is done.
        Send("print('sync')");
        Lines expected = row.answers;
        for (const char* tail : {"ran\tprint('sync')", "sync", "GLR_RemoteCommandDone"}) expected.push_back(tail);
        EXPECT_EQ(Receive(expected.size()), expected);
        for (const std::string& line : row.logged) EXPECT_EQ(log.Count(line), 1u) << line;
        for (const std::string& text : log.Texts()) {
            if (std::find(row.logged.begin(), row.logged.end(), text) == row.logged.end()) {
                EXPECT_NE(text.rfind("RCI", 0), 0u) << text;
            }
        }
    }
    // Every lock taken was given back.
    EXPECT_TRUE(OrvuFile::GetFileSystemLock().TryLock(0));
    OrvuFile::GetFileSystemLock().Unlock();
}

// Two locks need two unlocks before another thread's file read goes on; a lock held elsewhere
// past the time-out is reported and the rest of the line still runs.
TEST_F(RemoteCommands, TheFileLockHoldsOtherThreadsUntilReleased) {
    Send("RCIFileLock()RCIFileLock()");
    ASSERT_EQ(Receive(2), (Lines{"GLR_FileLockSuccess", "GLR_FileLockSuccess"}));
    std::atomic<bool> read{false};
    std::thread reader([&] {
        EXPECT_EQ(testsupport::Load("scripts/main.lua"), kScript);
        read = true;
    });
    Send("RCIFileUnlock()");
    Send("print('one')");
    ASSERT_EQ(Receive(3), (Lines{"ran\tprint('one')", "one", "GLR_RemoteCommandDone"}));
    EXPECT_FALSE(read);
    Send("RCIFileUnlock()");
    reader.join();
    EXPECT_TRUE(read);

    OrvuFile::GetFileSystemLock().Lock();
    Send("RCIFileLock()print('two')");
    EXPECT_EQ(Receive(4), (Lines{"GLR_FileLockBusy", "ran\tprint('two')", "two", "GLR_RemoteCommandDone"}));
    EXPECT_EQ(log.Count("RCIFileLock failed to claim a lock in 50ms"), 1u);
    OrvuFile::GetFileSystemLock().Unlock();
}

// A frame that holds the script lock past the time-out: the command is dropped, not run later.
TEST_F(RemoteCommands, ACommandThatCannotGetTheScriptLockIsDropped) {
    Mutex& lock = *game->GetScriptLock();
    lock.Lock();
    Send("print('busy')");
    EXPECT_EQ(Receive(1), Lines{"GLR_LuaBusy"});
    lock.Unlock();
    Send("print('free')");
    EXPECT_EQ(Receive(3), (Lines{"ran\tprint('free')", "free", "GLR_RemoteCommandDone"}));
}

// A backend that stops reading: what does not fit is dropped whole and counted, and neither the
// reader (which writes under the script lock) nor a frame ever waits for the backend.
TEST_F(RemoteCommands, ABackendThatNeverReadsHoldsNeitherTheReaderNorTheFrame) {
    constexpr int kCommands = 300;
    for (int i = 0; i < kCommands; ++i) Send("print(string.rep('x', 8000))");
    Send("commands_done = true");
    Mutex& lock = *game->GetScriptLock();
    lua_State* L = game->GetSimulation()->GetLuaState();
    const bool done = testsupport::WaitUntil(
        [&] {
            // The script lock comes free between commands: a reader stuck in a write would hold it.
            if (!lock.TryLock(10000)) return false;
            lua_getglobal(L, "commands_done");
            const bool set = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            lock.Unlock();
            return set;
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(done);
    BackendChannel& channel = game->GetNetworkManager()->GetBackendChannel();
    EXPECT_GT(channel.GetDroppedCount(), 0u);
    EXPECT_LE(channel.GetQueuedBytes(), BackendChannel::kQueueBytes);
    channel.Flush();
    EXPECT_EQ(log.Count("[Warning] The hosting backend does not read: "), 1u);
    // Once the backend reads, what waited follows, and every line it gets is whole.
    std::string received;
    for (;;) {
        channel.Flush();
        pollfd polled{backend, POLLIN, 0};
        if (::poll(&polled, 1, 200) <= 0) break;
        char chunk[65536];
        const ssize_t got = ::read(backend, chunk, sizeof chunk);
        if (got <= 0) break;
        received.append(chunk, static_cast<size_t>(got));
    }
    EXPECT_EQ(channel.GetQueuedBytes(), 0u);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), '\n');
    const std::string x(8000, 'x');
    size_t lines = 0;
    for (size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        const std::string line = received.substr(start, end - start);
        EXPECT_TRUE(line == "ran\tprint(string.rep('x', 8000))" || line == x || line == "GLR_RemoteCommandDone")
            << line.substr(0, 40);
    }
    EXPECT_LT(lines, 3u * kCommands);
}

// A line longer than the reader's buffer is dropped whole instead of running in pieces.
TEST_F(RemoteCommands, AnOverlongLineIsDroppedWhole) {
    Send("print('" + std::string(20000, 'x') + "')");
    Send("print('after')");
    EXPECT_EQ(Receive(3), (Lines{"ran\tprint('after')", "after", "GLR_RemoteCommandDone"}));
    EXPECT_EQ(log.Count("a line longer than 16383 characters was dropped"), 1u);
}

// The backend goes away while it holds file locks: they are released and the reader ends; status
// lines are logged from then on.
TEST_F(RemoteCommands, TheEndOfTheChannelReleasesTheFileLocks) {
    cNetworkManager& net = *game->GetNetworkManager();
    net.SendMessageToBackend("GLR_SessionId|ABC");
    Send("RCIFileLock()RCIFileLock()");
    ASSERT_EQ(Receive(3), (Lines{"GLR_SessionId|ABC", "GLR_FileLockSuccess", "GLR_FileLockSuccess"}));
    EXPECT_FALSE(log.Contains("SendMessageToBackend is not implemented"));
    ::close(backend);
    backend = -1;
    EXPECT_TRUE(OrvuFile::GetFileSystemLock().TryLock(10000));
    OrvuFile::GetFileSystemLock().Unlock();
    net.StopRemoteCommandInterface();
    EXPECT_EQ(log.Count("RCIFileUnlock released a lock the hosting backend left behind"), 2u);
    net.SendMessageToBackend("GLR_Saved|session/ABC/0000000003");
    EXPECT_EQ(log.Count("GLR_Saved|session/ABC/0000000003"), 1u);
    EXPECT_EQ(log.Count("SendMessageToBackend is not implemented on this platform. Only available on linux."), 1u);
}

// The server's shutdown stops the reader while the backend still holds a lock: it goes too.
TEST_F(RemoteCommands, StoppingTheReaderReleasesItsFileLocks) {
    Send("RCIFileLock()");
    ASSERT_EQ(Receive(1), Lines{"GLR_FileLockSuccess"});
    game->GetNetworkManager()->StopRemoteCommandInterface();
    EXPECT_EQ(log.Count("RCIFileUnlock released a lock the hosting backend left behind"), 1u);
    EXPECT_TRUE(OrvuFile::GetFileSystemLock().TryLock(0));
    OrvuFile::GetFileSystemLock().Unlock();
}

// The reader starts once its manager has a game (a line waiting before then must not race the
// game's arrival), and a command with no world to run in is answered as dropped, never as done.
TEST(RemoteCommandReader, StartsWithTheGameAndAnswersDoneOnlyForWhatRan) {
    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    NetworkCommandLine line;
    line.cloudServer = true;
    cNetworkManager net(line);
    net.GetBackendChannel().Adopt(ends[0]);
    net.ApplyCommandLine(line);
    const std::string command = "print('nowhere')\n";
    ASSERT_EQ(::send(ends[1], command.data(), command.size(), MSG_NOSIGNAL), static_cast<ssize_t>(command.size()));
    GameShell shell;
    net.SetGame(&shell);
    std::string answer;
    const bool answered = testsupport::WaitUntil(
        [&] {
            pollfd polled{ends[1], POLLIN, 0};
            char chunk[256];
            if (::poll(&polled, 1, 20) > 0) {
                const ssize_t got = ::read(ends[1], chunk, sizeof chunk);
                if (got > 0) answer.append(chunk, static_cast<size_t>(got));
            }
            return answer.find('\n') != std::string::npos;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, "GLR_LuaBusy\n");
    net.StopRemoteCommandInterface();
    ::close(ends[1]);
}

// The report carries the mods the scripts run, and goes nowhere offline.
TEST_F(RemoteCommands, TheWebhookReportNamesTheEnabledMods) {
    RecordingHttp http;
    cNetworkManager& net = *game->GetNetworkManager();
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        net.SetOnline(online);
        luaL_dostring(game->GetSimulation()->GetLuaState(), "mods_enabled = true");
        net.PostChatWebhookReport("NetID has changed!", ":internet-problems:");
    }
    const std::vector<HttpRequest>& sent = http.sent;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, GetChatWebhookAddress());
    EXPECT_EQ(GetChatWebhookAddress(), GetWebServiceSettings().chatWebhookURL +
                                           "/services/Q7MZKV8RC/J6YUPLQ2W/aN4gbRt9cUe1sVx0jKmPq2Zf");
    EXPECT_EQ(sent[0].connectTimeout, 10);
    EXPECT_TRUE(sent[0].form);
    EXPECT_NE(sent[0].body.find(R"(platform=WIN32\nMods enabled:\nmod-a\nmod-b\n\n\nNetID has changed!")"),
              std::string::npos)
        << sent[0].body;
}

}  // namespace
