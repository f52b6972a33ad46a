// The dedicated server's account: its cluster token (from "-token" or cluster_token.txt), the
// cluster's offline choice and the data-collection switch, and how the login service's answer to
// the token check starts the server or shows the missing-token banner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "../fake_online_network.h"
#include "../network_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/web/serveraccountcommunication.h"
#include "systemlib/persistentstorage.h"
#include "../web_fixture.h"

using webtest::Service;

namespace {

// Printable characters only, so a token file padded with blanks or mixed with control bytes must
// come back as exactly this text.
constexpr const char* kToken = "QX7mToken-42";

// Builds a scripted answer whose body is itself JSON text inside a JSON string, hence the
// backslashes before the inner quotes. Both arguments are inserted as they are, so they must not
// contain quotes or backslashes.
std::string TokenAnswer(const std::string& token, const std::string& game) {
    return R"({"status": 200, "body": "{\"Error\": false, \"Token\": \")" + token + R"(\", \"Game\": \")" + game +
           R"(\", \"UserID\": \"QU_operator\", \"Username\": \"Operator\"}"})";
}

// Gives each test an account on its own storage folder. The usual order is to write a token file
// or script an answer, then Init, then SignIn. Init may be called again on the same account, which
// the table-driven tests rely on.
class ServerAccountTest : public webtest::WebServicesTest {
protected:
    // The storage state is shared by the whole process, so it is reset before the root is pointed
    // at this test's folder. Token and cache files then land there and not where an earlier test
    // left the root.
    ServerAccountTest() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(dir.Path());
        account.SetEventDispatcher(&dispatcher);
    }
    // Runs before the members are destroyed, so the storage stops using the temporary folder while
    // that folder's object still exists.
    ~ServerAccountTest() override { PersistentStorage::ResetState(); }

    std::string TokenPath() const { return PersistentStorage::GetClusterFolder() + "cluster_token.txt"; }
    void WriteTokenFile(const std::string& bytes) const {
        // An output stream does not create missing folders and would fail silently, so the folder
        // comes first. Binary mode keeps the bytes of "\r\n" as given, and the temporary stream
        // closes at the end of the statement, so the file is complete before Init reads it.
        std::filesystem::create_directories(PersistentStorage::GetClusterFolder());
        std::ofstream(TokenPath(), std::ios::binary) << bytes;
    }
    void Init(ServerAccountStartup startup, const std::string& cluster = std::string()) {
        // The settings documents exist only during this call, so whatever the account needs from
        // them must be taken by InitDedicatedServer.
        nettest::SettingsDocuments documents(cluster, "");
        account.InitDedicatedServer(startup);
    }
    // Sends the pending token check and waits for its answer.
    void SignIn() {
        // The first Update sends the check that Init left pending. The second gives the account a
        // turn after the answer has come in.
        account.Update(0.0f);
        ASSERT_TRUE(Pump([&] { return !account.GetCommunication().IsBusy(); }));
        account.Update(0.0f);
    }
    static ServerAccountStartup Online(const std::string& token = std::string()) {
        ServerAccountStartup startup;
        startup.token = token;
        return startup;
    }
    // Takes one complete answer object. A single entry also serves repeated checks, which the
    // tests that call TokenPurpose again depend on.
    void ScriptTokenCheck(const std::string& answer) {
        Service().Script(R"({"paths": {"/login/TokenPurpose": [)" + answer + "]}}");
    }
    size_t RequestsTo(const std::string& path) const {
        size_t count = 0;
        for (const auto& request : Service().Requests()) count += request.path == path;
        return count;
    }

    // The order matters: members are destroyed in reverse, so the account goes before the
    // dispatcher it was given a pointer to, and before the network and the folder.
    testsupport::TempDir dir;
    webtest::FakeOnlineNetwork network;
    cEventDispatcher dispatcher;
    AccountClient account;
};

TEST_F(ServerAccountTest, TheTokenComesFromTheCommandLineOrTheClusterFolder) {
    struct Case {
        const char* name;
        const char* option;
        // No value means no file at all, while an empty string means a file of length 0. The two
        // are told apart in the log by "success: F" and "success: T".
        std::optional<std::string> file;
        const char* token;
        const char* line;  // logged at construction and again in the settings step; null: none
    };
    // These three strings are named because the cases keep plain pointers into them; temporaries
    // would leave those pointers dangling.
    const std::string found = "Token retrieved from: " + TokenPath();
    const std::string missing = "Token file not found: " + TokenPath() + ", success: F, len: 0";
    const std::string empty = "Token file not found: " + TokenPath() + ", success: T, len: 0";
    // In the second case the tab, \x01, the two bytes of a UTF-8 letter, \x7F and the line end all
    // drop out, leaving the token. The literal is split after \xA9 because the "e" that follows
    // would be read as another hex digit. A file of blanks counts as found, since it has a length,
    // but yields no token.
    const Case cases[] = {
        {"line end and blanks after the token", "", std::string(kToken) + "\r\n  ", kToken, found.c_str()},
        {"control and non-ASCII bytes inside", "",
         "\tQX7m\x01Tok\xC3\xA9"
         "en-42\x7F\n",
         kToken, found.c_str()},
        {"the option wins, the file is not read", "Option-Token", std::string("File-Token"), "Option-Token", nullptr},
        {"no file", "", std::nullopt, "", missing.c_str()},
        {"an empty file", "", std::string(), "", empty.c_str()},
        {"blanks only", "", std::string(" \r\n\t "), "", found.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the previous case. Removing a path that does not exist is no error,
        // so the first round passes too.
        std::filesystem::remove(TokenPath());
        if (c.file) WriteTokenFile(*c.file);
        testsupport::LogCapture log;
        Init(Online(c.option));
        EXPECT_EQ(account.GetSessionToken(), c.token);
        // Holding a token is enough to count as logged in here; no check has been sent yet.
        EXPECT_EQ(account.IsLoggedIn(), *c.token != '\0');
        // With no expected line, the search is for the common beginning "Token ", which must then
        // not occur at all.
        EXPECT_EQ(log.Count(c.line ? c.line : "Token "), c.line ? 2u : 0u);
        for (const std::string& line : log.Texts()) {
            // An empty token would be found at position 0 of every line, so cases without one skip
            // this check.
            if (*c.token) { EXPECT_EQ(line.find(c.token), std::string::npos) << "the token is a secret: " << line; }
        }
    }
}

TEST_F(ServerAccountTest, OfflineClustersAndTheDataCollectionSwitchSendNoCheck) {
    struct Case {
        const char* name;
        const char* cluster;
        bool offlineOption;
        bool dataCollection;
        bool offline;
        const char* line;
    };
    // The second case holds both keys: offline_cluster decides, and the old key set to false draws
    // no deprecation warning.
    const Case cases[] = {
        {"an online cluster", "[NETWORK]\noffline_cluster = false\n", false, true, false, nullptr},
        {"offline_cluster in capitals", "[NETWORK]\noffline_cluster = TRUE\noffline_server = false\n", false, true,
         true, nullptr},
        {"the deprecated key", "[NETWORK]\noffline_server = True\n", false, true, true,
         "[WARNING] [NETWORK] offline_server has been deprecated and replaced with [NETWORK] offline_cluster"},
        {"-offline", "", true, true, true, nullptr},
        {"-disabledatacollection", "", true, false, true,
         "Data collection is disabled. Server will start in offline mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only this case's requests to be counted below.
        Service().ClearRequests();
        testsupport::LogCapture log;
        ServerAccountStartup startup = Online(kToken);
        startup.offlineRequested = c.offlineOption;
        startup.dataCollection = c.dataCollection;
        Init(startup, c.cluster);
        EXPECT_EQ(account.IsOfflineCluster(), c.offline);
        if (c.line) { EXPECT_EQ(log.Count(c.line), 1u); }
        // Counts both notices together, so a notice that belongs to another case fails the test as
        // well.
        EXPECT_EQ(log.Count("deprecated") + log.Count("Data collection"), c.line ? 1u : 0u);
        EXPECT_EQ(account.IsDataCollectionEnabled(), c.dataCollection);
        // The setter refuses and changes nothing. The last case shows it best: the switch is off,
        // true is asked for, and it stays off.
        EXPECT_FALSE(account.SetDataCollectionEnabled(true)) << "the server's switch is its command line";
        EXPECT_EQ(account.IsDataCollectionEnabled(), c.dataCollection);
        account.Update(0.0f);
        // An offline case waits so that a check sent by mistake could arrive; an online case has
        // nothing to wait for.
        PumpFor(std::chrono::milliseconds(c.offline ? 100 : 0));
        // A check that was sent may be still running or already recorded by the service, depending
        // on timing, so either one counts.
        EXPECT_EQ(account.GetCommunication().IsBusy() || RequestsTo("/login/TokenPurpose") > 0, !c.offline);
        // Lets the check finish before the next case clears the request list, or its request could
        // be counted there.
        ASSERT_TRUE(Pump([&] { return !account.GetCommunication().IsBusy(); }));
    }
    EXPECT_TRUE(network.scriptCalls.empty());
}

TEST_F(ServerAccountTest, TheOwnersOfflineIdOnlyForAServerAClientStarted) {
    struct Case {
        bool startedByClient;
        const char* owner;
        const char* offlineId;
    };
    // The id is "OU_" followed by the owner's number, or "OU_LANSRV" when there is no owner.
    // Without a client behind the server it is empty, even though an owner is set.
    const Case cases[] = {
        {false, "76561190000000002", ""},
        {true, "76561190000000002", "OU_76561190000000002"},
        {true, "", "OU_LANSRV"},
    };
    for (const Case& c : cases) {
        NetID owner;
        // An empty owner leaves the id in its default state; std::stoull would throw on an empty
        // string.
        if (*c.owner) owner.FromSteamID(std::stoull(c.owner));
        // Set before Init, which works out the offline id.
        network.platform.SetOwnerNetID(owner);
        testsupport::LogCapture log;
        ServerAccountStartup startup = Online();
        startup.startedByClient = c.startedByClient;
        Init(startup);
        EXPECT_EQ(account.GetOfflineUserID(), c.offlineId);
        EXPECT_EQ(log.Count("Offline user ID: "), *c.offlineId ? 1u : 0u);
    }
}

// A matching answer signs the server in and starts it once; later answers start nothing.
TEST_F(ServerAccountTest, AMatchingAnswerStartsTheServerOnce) {
    ScriptTokenCheck(TokenAnswer(kToken, "Gloamreach"));
    Init(Online(kToken));
    testsupport::LogCapture log;
    SignIn();
    ASSERT_EQ(Service().Requests().size(), 1u);
    EXPECT_EQ(Service().Requests()[0].path, "/login/TokenPurpose");
    EXPECT_TRUE(testsupport::JsonEqual(Service().Requests()[0].body, std::string(R"({"Token": ")") + kToken + "\"}"));
    EXPECT_EQ(network.onlineModeCalls, std::vector<bool>{true});
    EXPECT_EQ(network.scriptCalls, std::vector<std::string>{"StartDedicatedServer"});
    EXPECT_TRUE(log.Contains("Received (QU_operator) from TokenPurpose"));
    EXPECT_EQ(account.GetUserID(), "QU_operator");
    // The confirmed user id stays in memory: no cached id is written to the client's save folder.
    EXPECT_FALSE(std::filesystem::exists(PersistentStorage::GetClientSavePath() + "cached_userid"));

    // From here on the server counts as hosting. The second answer is still processed, as its
    // second log line shows, but it leads to neither a script call nor a change of online mode.
    network.inNetworkGame = true;
    account.TokenPurpose(kToken);
    SignIn();
    EXPECT_EQ(log.Count("Received (QU_operator) from TokenPurpose"), 2u);
    EXPECT_EQ(network.scriptCalls.size(), 1u) << "a hosting server is not started again";
    EXPECT_EQ(network.onlineModeCalls.size(), 1u);
}

// Every answer that leaves the server without a confirmed token: what it logs and whether the
// banner (and the signal to a client that started the server) follows.
TEST_F(ServerAccountTest, AnswersThatDoNotStartTheServer) {
    const std::string failure = R"({"status": 200, "body": "{\"Error\": true, \"ErrorCode\": \"E_EXPIRED_TOKEN\"}"})";
    struct Case {
        const char* name;
        std::string answer;
        const char* line;
        bool banner;
    };
    // A wrong game or a wrong token shows no banner; a missing token, an HTTP error and a reported
    // error do. The body "oops" is not JSON, so the HTTP 500 line has an empty error code between
    // its quotes.
    const Case cases[] = {
        {"another game", TokenAnswer(kToken, "Elsewhere"),
         "[ACCOUNT_ACTION_TOKEN_PURPOSE] Game mismatch failure, expected Gloamreach, received Elsewhere", false},
        {"another token", TokenAnswer("SomeoneElse", "Gloamreach"), nullptr, false},
        {"no token in the answer", TokenAnswer("", "Gloamreach"),
         "[ACCOUNT_ACTION_TOKEN_PURPOSE] Failure to parse token", true},
        {"HTTP 500", R"({"status": 500, "body": "oops"})", "[500] Account Failed (6): \"\"", true},
        {"an expired token, not tried again", failure, "[200] Account Failed (6): \"E_EXPIRED_TOKEN\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Signals and requests are cleared for each case, but script calls and online-mode calls
        // are not. Their staying empty therefore covers all cases so far.
        network.signals.clear();
        Service().ClearRequests();
        ScriptTokenCheck(c.answer);
        Init(Online(kToken));
        testsupport::LogCapture log;
        SignIn();
        if (c.line) { EXPECT_EQ(log.Count(c.line), 1u); }
        EXPECT_EQ(log.Contains("!!!! Your Server Will Not Start !!!!"), c.banner);
        EXPECT_EQ(network.signals, c.banner ? std::vector<std::string>{"_ErrStartup"} : std::vector<std::string>{});
        EXPECT_TRUE(network.scriptCalls.empty());
        EXPECT_TRUE(network.onlineModeCalls.empty());
        EXPECT_EQ(Service().Requests().size(), 1u) << "nothing but the one check";
        EXPECT_EQ(account.GetSessionToken(), kToken) << "the operator's token stays";
    }
    // Once hosting, a failed check (the periodic one) shows nothing and signals nothing.
    network.inNetworkGame = true;
    // Removes the "_ErrStartup" left by the last case. That case's script is still in place, so
    // the check below fails with the expired token again.
    network.signals.clear();
    testsupport::LogCapture log;
    account.TokenPurpose(kToken);
    SignIn();
    EXPECT_FALSE(log.Contains("Your Server Will Not Start"));
    EXPECT_TRUE(network.signals.empty());
}

TEST_F(ServerAccountTest, TheBannerTellsTheOperatorWhereToGetAToken) {
    Init(Online());
    testsupport::LogCapture log;
    ReportMissingClusterToken();
    // The parentheses matter: with braces, the 36 would be taken as a character and the string
    // would have two characters instead of 36.
    const std::string rule(36, '!');
    const std::vector<std::string> banner = {
        rule,
        "!!!! Your Server Will Not Start !!!!",
        rule,
        "No auth token could be found.",
        "Please visit " + Service().Base("login.test") + "/account/game/servers?game=Gloamreach",
        "to generate server configuration files",
        "",
        "Alternatively generate a cluster_token you can",
        "open the console from a logged-in game",
        "client with the tilda key (~ / \xC3\xB9) and type:",
        "TheNet:GenerateClusterToken()",
        "This will create 'cluster_token.txt' in",
        "your client settings directory. Copy this",
        "into your cluster settings directory.",
    };
    // The fixture's request worker announces itself from its own thread whenever it gets there.
    std::vector<std::string> lines;
    // Searching backwards from position 0 can match only at the start, which makes rfind a prefix
    // test. The remaining lines must then equal the banner in text, number and order.
    for (const std::string& text : log.Texts())
        if (text.rfind("THREAD - started", 0) != 0 && text != "CurlRequestManager::ClientThread::Main()")
            lines.push_back(text);
    EXPECT_EQ(lines, banner);
}

TEST_F(ServerAccountTest, StoreLoginsAndServerTokensAreRefused) {
    Init(Online(kToken));
    testsupport::LogCapture log;
    // Refusals come back at once as the returned text, so no waiting is needed before comparing.
    EXPECT_EQ(account.LoginViaPlatform("Client Login", 0), cServerAccountCommunication::kNoStoreSupport);
    EXPECT_EQ(account.RequestClusterToken("Console"), cServerAccountCommunication::kNoStoreSupport);
    EXPECT_EQ(account.GetCommunication().RequestAuthTicket(), cServerAccountCommunication::kNoStoreSupport);
    EXPECT_TRUE(
        log.Contains("Can not generate a server token from a dedicated server. Please run "
                     "TheNet:GenerateClusterToken() from a logged-in client."));
    EXPECT_FALSE(account.GetCommunication().IsBusy());
    // Update is not called in this test: it would send the token check that Init left pending, and
    // the request list would no longer be empty.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(Service().Requests().empty());
}

}  // namespace
