// The dedicated server online, as a process on the bundled sample with its web services pointed at
// the fake web service (GLR_WEB_SERVICES_SETTINGS): the cluster token's check and what its answer
// starts, the banner and the start-up failure signal when the server cannot sign in, the
// data-collection switch, the console an operator turned off, and a cloud server's hosting backend
// (one that reads, and one that never does).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/server_process.h"
#include "server/test_client.h"
#include "support/fake_web_service.h"
#include "support/test_support.h"
#include "systemlib/ipcmanager.h"

namespace {

using namespace servertest;

constexpr const char* kToken = "QX7mToken-42";

testsupport::FakeWebService& Service() {
    static testsupport::FakeWebService service;
    static const bool started = service.Start();
    EXPECT_TRUE(started) << "the fake web service did not start";
    return service;
}

std::string Answer(const std::string& json, int status = 200) {
    std::string escaped;
    for (char c : json) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"status": )" + std::to_string(status) + R"(, "body": ")" + escaped + R"("})";
}

std::string TokenAnswer(const std::string& game) {
    return Answer(std::string(R"({"Error": false, "Token": ")") + kToken + R"(", "Game": ")" + game +
                  R"(", "UserID": "QU_operator", "Username": "Operator"})");
}

// The log's lines without their time prefix.
std::vector<std::string> LogLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t prefix = line.find("]: ");
        lines.push_back(prefix == std::string::npos ? line : line.substr(prefix + 3));
    }
    return lines;
}

// How many lines of the log begin with the head and end with the tail.
size_t CountLines(const std::string& log, const std::string& head, const std::string& tail) {
    size_t count = 0;
    for (const std::string& line : LogLines(log))
        count += line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
                 line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    return count;
}

class OnlineServer : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::FakeWebService& service = Service();
        service.ClearRequests();
        std::string resolve;
        for (const std::string& entry : service.ResolveList()) resolve += (resolve.empty() ? "" : ", ") + entry;
        const std::string settings =
            files.Write("web.ini", "[WEB_SERVICES]\nlogin_url = " + service.Base("login.test") +
                                       "\nlobby_url = " + service.Base("lobby.test") +
                                       "\nlobby_content_url = " + service.Base("content.test") + "/" +
                                       "\nitem_service_url = " + service.Base("items.test") +
                                       "\nca_file = " + service.CaFile() + "\nresolve = " + resolve +
                                       "\n[METRICS]\nurl = " + service.Base("items.test") + "/metrics/write\n");
        environment = {"GLR_WEB_SERVICES_SETTINGS=" + settings};
    }
    // An online cluster on a port the system chooses.
    void WriteCluster(const std::string& extra = std::string()) {
        root.Write("Gloamreach/Cluster_1/cluster.ini",
                   "[GAMEPLAY]\nmax_players = 6\n[NETWORK]\ncluster_name = Online Fixture\n" + extra);
        root.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
    }
    void ScriptAnswers(const std::map<std::string, std::string>& answers) {
        std::string paths;
        for (const auto& [path, answer] : answers)
            paths += (paths.empty() ? "" : ",") + ("\"" + path + "\": [" + answer + "]");
        Service().Script(R"({"default": {"status": 200, "body": "{}"}, "paths": {)" + paths + "}}");
    }
    std::vector<testsupport::FakeWebService::Request> RequestsTo(const std::string& path) const {
        std::vector<testsupport::FakeWebService::Request> found;
        for (const auto& request : Service().Requests())
            if (request.path == path) found.push_back(request);
        return found;
    }
    static void Stop(ServerProcess& server) {
        server.Signal(SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
        EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    }

    testsupport::TempDir files;
    testsupport::TempDir root;
    std::vector<std::string> environment;
};

// The account service confirms the token read from the cluster folder: the sample hosts online
// (once), and its row appears in the lobby when its world is ready.
TEST_F(OnlineServer, AConfirmedTokenHostsTheSampleOnlineAndListsIt) {
    WriteCluster();
    root.Write("Gloamreach/Cluster_1/cluster_token.txt", std::string(kToken) + "\r\n");
    ScriptAnswers({{"/login/TokenPurpose", TokenAnswer("Gloamreach")},
                   {"/lobby/write", Answer(R"({"POST": {"__rowId": "row-1"}})")}});
    ServerProcess server(root, {"-bind_ip", "127.0.0.1"}, environment);
    ASSERT_TRUE(WaitUntil([&] { return !RequestsTo("/lobby/write").empty() || server.Exited(); })) << server.Log();
    ASSERT_FALSE(server.Exited()) << server.Output();
    const std::string log = server.Log();
    EXPECT_EQ(CountLines(log, "Token retrieved from: ", "/Gloamreach/Cluster_1/cluster_token.txt"), 2u);
    EXPECT_NE(log.find("Received (QU_operator) from TokenPurpose"), std::string::npos);
    EXPECT_EQ(Count(log, "the cluster token is confirmed: hosting online"), 1u);
    EXPECT_NE(log.find("  InternetBroadcasting: true"), std::string::npos);
    const auto checks = RequestsTo("/login/TokenPurpose");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(testsupport::JsonEqual(checks[0].body, std::string(R"({"Token": ")") + kToken + "\"}"));
    EXPECT_NE(RequestsTo("/lobby/write")[0].body.find("Online Fixture"), std::string::npos);
    Stop(server);
    EXPECT_EQ(server.Log().find(kToken), std::string::npos) << "the token is a secret";
    EXPECT_EQ(server.Output().find(kToken), std::string::npos);
    EXPECT_EQ(server.Log().find("LUA ERROR"), std::string::npos);
}

// Answers that leave the server without a confirmed token: it never hosts; only a failure or a
// success without a token shows the banner, which a client that started the server hears of.
TEST_F(OnlineServer, AnUnconfirmedTokenStartsNothing) {
    struct Case {
        const char* name;
        bool tokenFile;
        std::string answer;
        bool startedByClient;
        const char* line;
        bool banner;
    };
    const Case cases[] = {
        {"another game", true, TokenAnswer("Elsewhere"), false,
         "[ACCOUNT_ACTION_TOKEN_PURPOSE] Game mismatch failure, expected Gloamreach, received Elsewhere", false},
        {"no token, HTTP 500, started by a client", false, Answer("oops", 500), true, "[500] Account Failed (6)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir caseRoot;
        caseRoot.Write("Gloamreach/Cluster_1/cluster.ini", "[NETWORK]\ncluster_name = Online Fixture\n");
        caseRoot.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
        if (c.tokenFile) caseRoot.Write("Gloamreach/Cluster_1/cluster_token.txt", kToken);
        ScriptAnswers({{"/login/TokenPurpose", c.answer}});
        Service().ClearRequests();

        IPCManager parent;
        parent.SetEnabled(true);
        const std::string prefix = "GLR_Online" + std::to_string(::getpid());
        static bool sErrStartup;
        sErrStartup = false;
        parent.RegisterSignalHandler(parent.GetSignal(prefix + kSignalErrStartup),
                                     IPCSignalHandler::FromFunction([](IPCSignal) { sErrStartup = true; }));
        std::vector<std::string> arguments{"-bind_ip", "127.0.0.1"};
        std::vector<std::string> env = environment;
        if (c.startedByClient) {
            arguments.insert(arguments.end(), {"-sigprefix", prefix});
            env.push_back(parent.GetSessionEnvironmentEntry());
        }
        ServerProcess server(caseRoot, arguments, env);
        ASSERT_TRUE(WaitUntil([&] {
            parent.Poll();
            return server.LogHas(c.line) && (!c.startedByClient || sErrStartup);
        })) << server.Log();
        const std::vector<std::string> lines = LogLines(server.Log());
        const std::string rule(36, '!');
        std::vector<std::string> banner;
        for (auto line = std::find(lines.begin(), lines.end(), rule); line != lines.end() && banner.size() < 14; ++line)
            banner.push_back(*line);
        if (c.banner) {
            ASSERT_EQ(banner.size(), 14u);
            EXPECT_EQ(banner[1], "!!!! Your Server Will Not Start !!!!");
            EXPECT_EQ(banner[4],
                      "Please visit " + Service().Base("login.test") + "/account/game/servers?game=Gloamreach");
            EXPECT_EQ(banner[6], "");
            EXPECT_EQ(banner[13], "into your cluster settings directory.");
        } else {
            EXPECT_TRUE(banner.empty());
        }
        if (!c.tokenFile) {
            EXPECT_EQ(CountLines(server.Log(), "Token file not found: ",
                                 "/Gloamreach/Cluster_1/cluster_token.txt, success: F, len: 0"),
                      2u);
            EXPECT_TRUE(testsupport::JsonEqual(RequestsTo("/login/TokenPurpose").at(0).body, R"({"Token": ""})"));
        }
        EXPECT_EQ(server.Log().find("hosting online"), std::string::npos);
        EXPECT_EQ(server.Log().find("Server Started on port"), std::string::npos);
        EXPECT_TRUE(RequestsTo("/lobby/write").empty());
        Stop(server);
    }
}

// The data-collection switch: "-disabledatacollection" keeps the cluster offline and every metric
// in; with the switch on, an offline server still sends what concerns only its local users.
TEST_F(OnlineServer, DisablingDataCollectionSendsNothing) {
    for (const char* option : {"-offline", "-disabledatacollection"}) {
        SCOPED_TRACE(option);
        const bool disabled = std::string(option) == "-disabledatacollection";
        testsupport::TempDir caseRoot;
        caseRoot.Write("Gloamreach/Cluster_1/cluster.ini", "[NETWORK]\ncluster_name = Online Fixture\n");
        caseRoot.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
        caseRoot.Write("Gloamreach/Cluster_1/cluster_token.txt", kToken);
        ScriptAnswers({});
        Service().ClearRequests();
        ServerProcess server(caseRoot, {"-bind_ip", "127.0.0.1", option}, environment);
        ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Server Started on port") || server.Exited(); }))
            << server.Log();
        server.WriteLine(
            "print('[dc] ' .. tostring(RurIze:GetDataCollectionSetting()) .. ' ' .. "
            "tostring(RurIze:SetDataCollectionSetting(true)) .. ' ' .. "
            "tostring(RurIze:GetDataCollectionSetting()))");
        server.WriteLine("RurIze:ReportAction()");
        server.WriteLine("RurIze:SendProfileStats('{}', 'is_only_local_users_data') print('[dc] sent')");
        ASSERT_TRUE(WaitUntil([&] { return server.LogHas("[dc] sent") || server.Exited(); })) << server.Log();
        if (disabled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // for a post that must not come
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !RequestsTo("/metrics/write").empty(); }));
        }
        server.WriteLine("c_shutdown()");
        ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
        const std::string log = server.Log();
        EXPECT_EQ(Count(log, "Data collection is disabled. Server will start in offline mode."), disabled ? 1u : 0u);
        EXPECT_NE(log.find(disabled ? "[dc] false false false" : "[dc] true false true"), std::string::npos) << log;
        EXPECT_NE(log.find("Warning: SimLuaProxy::ReportAction() should not be called from gameplay when data "
                           "collection is disabled!"),
                  std::string::npos);
        EXPECT_TRUE(RequestsTo("/login/TokenPurpose").empty()) << "an offline cluster sends no check";
        EXPECT_EQ(RequestsTo("/metrics/write").empty(), disabled);
        const std::string agreements = testsupport::ReadFile(caseRoot.Sub("Agreements/Gloamreach/agreements.ini"));
        EXPECT_EQ(agreements.find("DATA_COLLECTION"), std::string::npos) << "the server stores no agreement";
    }
}

// An operator who turned the console off: standard input is not read, so only a signal stops it.
TEST_F(OnlineServer, TheConsoleRunsOnlyWhenTheSettingsEnableIt) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "console_enabled = true" : "console_enabled = false");
        testsupport::TempDir caseRoot;
        caseRoot.Write("Gloamreach/Cluster_1/cluster.ini", std::string("[NETWORK]\noffline_cluster = true\n[MISC]\n") +
                                                               "console_enabled = " + (enabled ? "true" : "false") +
                                                               "\n");
        caseRoot.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
        ServerProcess server(caseRoot, {"-bind_ip", "127.0.0.1"});
        ASSERT_TRUE(WaitUntil([&] { return server.LogHas("Server Started on port") || server.Exited(); }))
            << server.Log();
        server.WriteLine("c_shutdown()");
        if (enabled) {
            ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
            EXPECT_EQ(server.ExitCode(), 0);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // for a line that must not run
            EXPECT_FALSE(server.Exited());
            Stop(server);
        }
        EXPECT_EQ(server.LogHas("RemoteCommandInput: \"c_shutdown()\""), enabled);
    }
}


// The hosting backend's end of the channel: a Unix-domain listener in a folder of the test.
class BackendListener {
public:
    explicit BackendListener(const testsupport::TempDir& folder) : mPath(folder.Sub("backend.sock")) {
        mListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", mPath.c_str());
        EXPECT_EQ(::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(mListener, 1), 0);
    }
    ~BackendListener() {
        if (mConnection >= 0) ::close(mConnection);
        ::close(mListener);
    }
    std::string EnvironmentEntry() const { return "GLR_BACKEND_SOCKET=" + mPath; }
    bool Accept() {
        pollfd polled{mListener, POLLIN, 0};
        if (::poll(&polled, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) != 1) return false;
        mConnection = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        return mConnection >= 0;
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::send(mConnection, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // Every line received so far; waits (bounded) until one starts with the prefix.
    const std::vector<std::string>& WaitForLine(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!Has(prefix) && std::chrono::steady_clock::now() < deadline) {
            pollfd polled{mConnection, POLLIN, 0};
            if (::poll(&polled, 1, 50) != 1) continue;
            char chunk[4096];
            const ssize_t got = ::read(mConnection, chunk, sizeof chunk);
            if (got <= 0) break;
            mPending.append(chunk, static_cast<size_t>(got));
            for (size_t end; (end = mPending.find('\n')) != std::string::npos; mPending.erase(0, end + 1))
                mLines.push_back(mPending.substr(0, end));
        }
        return mLines;
    }
    bool Has(const std::string& prefix) const { return Find(prefix) != mLines.end(); }
    std::vector<std::string>::const_iterator Find(const std::string& prefix) const {
        return std::find_if(mLines.begin(), mLines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

private:
    std::string mPath;
    int mListener = -1;
    int mConnection = -1;
    std::string mPending;
    std::vector<std::string> mLines;
};

bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A cloud server signed in online reports to the backend that started it and runs its commands:
// ready once its world is loaded, its session, its save; a remote c_shutdown() ends it.
TEST_F(OnlineServer, ACloudServerReportsToItsBackendAndRunsItsCommands) {
    WriteCluster();
    root.Write("Gloamreach/Cluster_1/cluster_token.txt", kToken);
    ScriptAnswers({{"/login/TokenPurpose", TokenAnswer("Gloamreach")},
                   {"/lobby/write", Answer(R"({"POST": {"__rowId": "row-1"}})")}});
    BackendListener backend(files);
    std::vector<std::string> env = environment;
    env.push_back(backend.EnvironmentEntry());
    ServerProcess server(root, {"-bind_ip", "127.0.0.1", "-cloudserver"}, env);
    ASSERT_TRUE(backend.Accept()) << server.Log();
    const std::vector<std::string>& lines = backend.WaitForLine("GLR_Master_Ready|");
    ASSERT_TRUE(backend.Has("GLR_Master_Ready|")) << server.Log();
    EXPECT_TRUE(IsDigits(backend.Find("GLR_Master_Ready|")->substr(17))) << *backend.Find("GLR_Master_Ready|");
    ASSERT_TRUE(backend.Has("GLR_SessionId|"));
    EXPECT_LT(backend.Find("GLR_SessionId|"), backend.Find("GLR_Master_Ready|"));
    const std::string session = backend.Find("GLR_SessionId|")->substr(14);

    // A frame may hold the script lock past the default 50 ms on a loaded machine, and the
    // server would answer "GLR_LuaBusy" for the backend to try again: wait as long as the test.
    backend.Send("RCITimeout(60000)");
    backend.Send("print('from', 'afar')");
    backend.WaitForLine("GLR_RemoteCommandDone");
    ASSERT_TRUE(backend.Has("from\tafar")) << server.Log();
    EXPECT_LT(backend.Find("from\tafar"), backend.Find("GLR_RemoteCommandDone"));

    backend.Send("c_shutdown()");
    backend.WaitForLine("GLR_Saved|");
    ASSERT_TRUE(backend.Has("GLR_Saved|")) << server.Log();
    const std::string saved = backend.Find("GLR_Saved|")->substr(10);
    const std::string folder = "session/" + session + "/";
    ASSERT_EQ(saved.size(), folder.size() + 10) << saved;
    EXPECT_EQ(saved.substr(0, folder.size()), folder);
    EXPECT_TRUE(IsDigits(saved.substr(folder.size())));
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), *backend.Find("GLR_Master_Ready|")), 1);
    EXPECT_EQ(server.Log().find("SendMessageToBackend is not implemented"), std::string::npos);
}

// A backend that sends its commands and never reads what comes back: the server loads its world
// all the same, a client joins and plays, and SIGTERM still ends it with its world saved, within
// seconds although a command waits for the script lock with the longest time-out.
TEST_F(OnlineServer, ABackendThatNeverReadsHoldsUpNothing) {
    WriteCluster("offline_cluster = true\n");
    BackendListener backend(files);
    std::vector<std::string> env = environment;
    env.push_back(backend.EnvironmentEntry());
    ServerProcess server(root, {"-bind_ip", "127.0.0.1", "-cloudserver"}, env);
    ASSERT_TRUE(backend.Accept()) << server.Log();
    // Commands that wait for the script lock as long as it takes, each printing 8,000 bytes back.
    backend.Send("RCITimeout(60000)");
    for (int i = 0; i < 400; ++i) backend.Send("print(string.rep('x', 8000))");
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("the world is ready") || server.Exited(); })) << server.Log();
    ASSERT_FALSE(server.Exited()) << server.Output();
    TestClient player;
    ASSERT_TRUE(player.Join(HostedPort(server), "", "OU_201")) << server.Log();
    EXPECT_TRUE(player.AskTick());
    EXPECT_TRUE(WaitUntil([&] { return server.LogHas("[Warning] The hosting backend does not read: "); }));
    // Commands that keep the reader busy as the server is told to stop.
    for (int i = 0; i < 200; ++i) backend.Send("for i = 1, 2000000 do end");
    server.Signal(SIGTERM);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server.Exited(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    EXPECT_NE(server.Log().find("saved snapshot"), std::string::npos) << "the world saved on the way out";
}

// Without a backend a cloud server logs each status line with the notice, and an offline one is
// never ready; a server that is no cloud server reports nothing at all.
TEST_F(OnlineServer, WithoutABackendTheStatusLinesAreLogged) {
    for (const bool cloud : {true, false}) {
        SCOPED_TRACE(cloud ? "cloud server" : "plain server");
        testsupport::TempDir caseRoot;
        caseRoot.Write("Gloamreach/Cluster_1/cluster.ini", "[NETWORK]\noffline_cluster = true\n");
        caseRoot.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
        std::vector<std::string> arguments{"-bind_ip", "127.0.0.1"};
        if (cloud) arguments.push_back("-cloudserver");
        ServerProcess server(caseRoot, arguments);
        // Once the world is loaded the shutdown saves it.
        ASSERT_TRUE(WaitUntil([&] { return server.LogHas("the world is ready") || server.Exited(); })) << server.Log();
        server.WriteLine("c_shutdown()");
        ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
        EXPECT_EQ(server.ExitCode(), 0);
        const std::vector<std::string> lines = LogLines(server.Log());
        const auto session = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& line) { return line.rfind("GLR_SessionId|", 0) == 0; });
        const auto saved = std::find_if(lines.begin(), lines.end(),
                                        [](const std::string& line) { return line.rfind("GLR_Saved|session/", 0) == 0; });
        const std::string notice = "SendMessageToBackend is not implemented on this platform. Only available on linux.";
        if (cloud) {
            ASSERT_NE(session, lines.end());
            ASSERT_NE(saved, lines.end()) << server.Log();
            EXPECT_EQ(*(session + 1), notice);
            EXPECT_EQ(*(saved + 1), notice);
        } else {
            EXPECT_EQ(session, lines.end());
            EXPECT_EQ(saved, lines.end());
            EXPECT_EQ(std::find(lines.begin(), lines.end(), notice), lines.end());
        }
        EXPECT_EQ(server.Log().find("GLR_Master_Ready"), std::string::npos);
    }
}

}  // namespace
