/*
 * Drives an account client against a scripted web service and a fake network, and checks the
 * session state, events, log lines, files and network calls that follow from each answer. A test
 * scripts answers for a path, starts a request and calls Settle, which waits until the login
 * client is idle and then runs Update, where the event is dispatched. Request methods return an
 * error text at once, or an empty string when the request could start. Storage root, store user
 * and ini set are global, so the fixture and the tests put them in place before use and take them
 * back afterwards.
 */
#include "networklib/web/accountclient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../fake_online_network.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/web/steamaccountcommunication.h"
#include "support/test_support.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "util/event.h"
#include "../web_fixture.h"

using webtest::Service;

namespace {

// Turns each event into one line, such as "2 failed E_BANNED": request kind, outcome, text. The
// cast is valid only because the fixture registers this listener for AccountEvent::kEventId and
// nothing else.
class EventLog : public cEventListener {
public:
    bool HandleEvent(const cEvent& event) override {
        const auto& account = static_cast<const AccountEvent&>(event);
        // The blank after the outcome is always written, so a failure without text reads "2 failed
        // " with a trailing space.
        events.push_back(std::to_string(account.mRequestKind) + (account.mSuccess ? " ok " : " failed ") + event.mText);
        return true;
    }
    std::vector<std::string> events;
};

class StoreUserStub : public StoreUser {
public:
    // This number comes back in two forms: with the prefix OU_ as the offline user id, and bare as
    // the key of the data collection setting.
    uint64_t GetUserId() override { return 76561198000000077ull; }
};

// Wraps a JSON text as the string body of a scripted 200 answer: {"a":1} becomes "{\"a\":1}". Only
// double quotes are escaped, so the text passed in must not contain backslashes or line breaks.
std::string Answer(const std::string& json) {
    std::string escaped;
    for (char c : json) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"status": 200, "body": ")" + escaped + R"("})";
}

class AccountClientTest : public webtest::WebServicesTest {
protected:
    // Storage and store user are set up before the client is constructed. A test that changes the
    // store user later has to call RemakeCommunication.
    AccountClientTest() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(dir.Path());
        PersistentStorage::CreateAgreementsFolders();
        PersistentStorage::CreateUserFolders();
        SetStoreUser(&storeUser);
        account = std::make_unique<AccountClient>();
        account->SetEventDispatcher(&dispatcher);
        dispatcher.AddListener(&events, AccountEvent::kEventId);
    }
    ~AccountClientTest() override {
        // The client goes first, while the store user and the dispatcher it was given still exist.
        // The global pointer is then cleared before the stub it points to is destroyed.
        account.reset();
        SetStoreUser(nullptr);
        PersistentStorage::ResetState();
    }
    cSteamAccountCommunication& Communication() { return account->GetCommunication(); }
    // Waits for the login client's answer and dispatches its event.
    void Settle() {
        // A failed ASSERT leaves only Settle, not the calling test, which goes on with the failure
        // recorded and no event dispatched.
        ASSERT_TRUE(Pump([&] { return !Communication().IsBusy(); }));
        account->Update(0.0f);
    }
    // Builds a script for one path, its answers joined by commas and served in the order given.
    // Tests that need two paths or a delay write the script out themselves.
    void Script(const std::string& path, std::initializer_list<std::string> answers) {
        std::string list;
        for (const std::string& answer : answers) list += (list.empty() ? "" : ",") + Answer(answer);
        Service().Script(R"({"paths": {")" + path + R"(": [)" + list + "]}}");
    }

    testsupport::TempDir dir;
    StoreUserStub storeUser;
    webtest::FakeOnlineNetwork network;
    cEventDispatcher dispatcher;
    EventLog events;
    std::unique_ptr<AccountClient> account;
};

TEST_F(AccountClientTest, LoginAnswersAreReadAsTheServiceMeansThem) {
    // Three answers for three logins: a real false under a lower-case key, the text "false", which
    // is not a boolean, and a refusal with a code.
    Script("/login/Login", {R"({"error": false, "Token": "session-1"})", R"({"Error": "false", "Token": "x"})",
                            R"({"Error": true, "ErrorCode": "E_BANNED"})"});
    testsupport::LogCapture log;
    // The empty host descriptor is caught before anything is sent, which the empty request list
    // confirms.
    EXPECT_EQ(Communication().Login("name", "secret-pass", "Gloamreach", "", 0), "Missing Field");
    EXPECT_TRUE(Service().Requests().empty());

    EXPECT_EQ(Communication().Login("name", "secret-pass", "Gloamreach", "Desk", 0), "");
    Settle();
    EXPECT_EQ(account->GetSessionToken(), "session-1") << "\"error\" in lower case counts";
    EXPECT_EQ(network.onlineModeCalls, std::vector<bool>{true});
    EXPECT_FALSE(webtest::JsonKeys(Service().Requests()[0].body).empty());
    // With an expiry of 0 the key TokenExpiry is left out of the body; the second login passes 600
    // and the key appears.
    EXPECT_EQ(webtest::JsonKeys(Service().Requests()[0].body),
              (std::vector<std::string>{"FriendlyHostDescriptor", "Game", "Password", "Username"}));

    Communication().Login("name", "secret-pass", "Gloamreach", "Desk", 600);
    Settle();
    // A failed login leaves the session token of the earlier one in place.
    EXPECT_EQ(account->GetSessionToken(), "session-1") << "the text false is no success";
    EXPECT_NE(Service().Requests()[1].body.find("\"TokenExpiry\": 600"), std::string::npos);

    Communication().Login("name", "secret-pass", "Gloamreach", "Desk", 0);
    Settle();
    EXPECT_TRUE(account->IsBanned());
    EXPECT_EQ(account->GetBanReason(), "E_BANNED");
    // The second answer carried no error code, so its event has no text after "failed".
    EXPECT_EQ(events.events, (std::vector<std::string>{"2 ok Success", "2 failed ", "2 failed E_BANNED"}));
    // One cancelled connection for each of the two failed logins; the successful one adds none.
    EXPECT_EQ(network.cancelledConnections, 2);
    EXPECT_TRUE(log.Contains("[200] Account Failed (2): \"E_BANNED\""));
    EXPECT_FALSE(log.Contains("secret-pass"));
}

TEST_F(AccountClientTest, AnExpiredTokenWhileReloggingInStartsANewLoginQuietly) {
    Script("/login/TokenPurpose", {R"({"Error": true, "ErrorCode": "E_EXPIRED_TOKEN"})"});
    testsupport::LogCapture log;
    // Having a token decides the path: LoginViaPlatform then checks that token instead of asking
    // for a store ticket.
    account->SetLoggedIn("QU_old", "old-token");
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 0), "") << "an existing token is checked, no ticket asked";
    EXPECT_TRUE(Communication().IsReloginPending());
    Settle();
    // The expired answer discards the old token and ends the pending state before the new login is
    // tried.
    EXPECT_TRUE(account->GetSessionToken().empty());
    EXPECT_FALSE(Communication().IsReloginPending());
    EXPECT_TRUE(events.events.empty()) << "no event while the login starts over";
    EXPECT_TRUE(log.Contains("RegisterSteamAccount - Invalid SteamUser()"))
        << "the new login needs a store ticket this build cannot get";
    // With the old token gone, the same call now goes straight to the store ticket and reports the
    // failure to its caller.
    EXPECT_EQ(account->LoginViaPlatform("Client Login", 0), "Invalid SteamUser");
}

TEST_F(AccountClientTest, InAGameOnlyTokenChecksAndGameSessionTokensAreHandled) {
    // Both paths are scripted in one call. The three game session answers are an expired token,
    // some other error and a success, used up in that order by the three requests below.
    Service().Script(R"({"paths": {"/login/Login": [)" + Answer(R"({"Error": false, "Token": "t"})") +
                     R"(], "/login/GameSessionToken": [)" +
                     Answer(R"({"Error": true, "ErrorCode": "E_EXPIRED_TOKEN"})") + "," +
                     Answer(R"({"Error": true, "ErrorCode": "E_NOPE"})") + "," +
                     Answer(R"({"Error": false, "Token": "game-token", "Server": "1.2.3.4:10999"})") + "]}}");
    testsupport::LogCapture log;
    // Set before the login, so its successful answer arrives during a game and is dropped: it is
    // logged as ignored and no session token is stored.
    network.inNetworkGame = true;
    Communication().Login("name", "secret-pass", "Gloamreach", "Desk", 0);
    Settle();
    EXPECT_TRUE(log.Contains("Ignored: [200] Account Communication Success (2)"));
    EXPECT_TRUE(account->GetSessionToken().empty());

    account->RequestGameSessionToken("session", "1.2.3.4:10999");
    Settle();
    account->RequestGameSessionToken("session", "1.2.3.4:10999");
    Settle();
    // The error code picks the reason for the disconnect: E_EXPIRED_TOKEN gives
    // INVALID_CLIENT_TOKEN with true, the other code gives INVALID_GAME_SESSION_TOKEN with false.
    EXPECT_EQ(network.disconnects, (std::vector<std::pair<std::string, bool>>{{"INVALID_CLIENT_TOKEN", true},
                                                                              {"INVALID_GAME_SESSION_TOKEN", false}}));
    account->RequestGameSessionToken("session", "1.2.3.4:10999");
    Settle();
    EXPECT_EQ(account->GetGameSessionToken(), "game-token");
    // On success the token is also handed to the network, together with the server address.
    EXPECT_EQ(network.gameSessionTokens.back(), (std::pair<std::string, std::string>{"game-token", "1.2.3.4:10999"}));
    // Four requests were answered but only three events came, which fits the ignored login raising
    // none.
    EXPECT_EQ(events.events.size(), 3u);
}

TEST_F(AccountClientTest, CreateAccountNamesTheLastFailedCheck) {
    struct Case {
        const char* name;
        const char* password;
        const char* email;
        const char* result;
    };
    // Each row mends one field more. In the first all three are bad and the user name is reported;
    // in the second the password comes before the email. "12345678" has exactly the minimum of 8
    // characters.
    const Case cases[] = {
        {"", "12345", "nomail", "Username too short"},
        {"Name", "12345", "nomail", "Password too short, must be at least 8 characters"},
        {"Name", "12345678", "nomail", "Invalid Email Format"},
        {"Name", "12345678", "a@b", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(account->CreateAccount(c.name, c.password, c.email), c.result) << c.name;
    ASSERT_TRUE(Pump([&] { return !Communication().IsBusy(); }));
    // Only the last row passes the checks, so four calls lead to a single request.
    ASSERT_EQ(Service().Requests().size(), 1u);
    EXPECT_EQ(Service().Requests()[0].path, "/login/CreateAccount");
}

TEST_F(AccountClientTest, TwoJoiningPlayersAreCheckedAtOnceWithoutTouchingALogin) {
    // The delay of 100 ms keeps both checks open long enough for the count of two to be seen. The
    // single scripted answer serves both of them, and its Server is the user id the host is logged
    // in with.
    Service().Script(
        R"({"paths": {"/login/TokenPurpose": [{"status": 200, "delay_ms": 100, "body": "{\"Error\": false, \"Server\": \"QU_host\", \"UserID\": \"QU_guest\"}"}],
        "/login/Login": [)" +
        Answer(R"({"Error": false, "Token": "host-session"})") + "]}}");
    network.server = true;
    network.inNetworkGame = true;
    network.online = true;
    account->SetLoggedIn("QU_host", "host-session");
    // An empty token is refused without asking the service, and the connection is closed at once.
    EXPECT_EQ(account->ValidateGameSessionToken("", RakNet::RakNetGUID(5)), "ID_GLR_GAME_SESSION_AUTH_FAILED");
    EXPECT_EQ(network.closed, (std::vector<std::pair<uint64_t, uint8_t>>{{5, 148}}));

    network.inNetworkGame = false;
    Communication().Login("host", "secret-pass", "Gloamreach", "Desk", 0);
    network.inNetworkGame = true;
    EXPECT_EQ(account->ValidateGameSessionToken("guest-a", RakNet::RakNetGUID(1)), "");
    EXPECT_EQ(account->ValidateGameSessionToken("guest-b", RakNet::RakNetGUID(2)), "");
    // Both checks run beside the login started above: unlike the login, they do not occupy the one
    // current request.
    EXPECT_EQ(Communication().GetValidationsInFlight(), 2u);
    ASSERT_TRUE(Pump([&] { return network.admitted.size() == 2 && !Communication().IsBusy(); }));
    EXPECT_EQ(Communication().GetValidationsInFlight(), 0u);
    EXPECT_EQ(network.admitted[0].second, "QU_guest");
    // The one closed connection is still that of the empty token; neither guest was turned away.
    EXPECT_EQ(network.closed.size(), 1u);
    size_t logins = 0;
    // Adds 1 for each request to the login path, to show that the checks neither repeat nor
    // replace the login.
    for (const auto& request : Service().Requests()) logins += request.path == "/login/Login";
    EXPECT_EQ(logins, 1u);
    EXPECT_EQ(Communication().GetCurrentRequest(), cSteamAccountCommunication::kLogin)
        << "the checks leave the login's answer to the login";

    network.server = false;
    EXPECT_EQ(account->ValidateGameSessionToken("x", RakNet::RakNetGUID(3)),
              "ValidateGameSessionToken is only valid when called on servers");
}

TEST_F(AccountClientTest, AClusterTokenGoesToAPrivateFileAndNeverToTheLog) {
    Script("/login/ServerLoginTokenViaSteam", {R"({"Error": false, "Token": "cluster-secret-123"})"});
    testsupport::LogCapture log;
    EXPECT_EQ(account->RequestClusterToken("Lua Console Generated"), "Invalid SteamUser");
    // The store ticket arrives in a later issue; the answer is handled as it will be then.
    json_t* body = json_object();
    // Sends the request directly, which skips the ticket step that has just failed and lets the
    // handling of the answer be tested.
    Communication().SendRequest(body, cSteamAccountCommunication::kServerLoginTokenViaSteam);
    Settle();
    const std::string path = PersistentStorage::GetUserStoragePath() + "cluster_token.txt";
    // The file holds the bare token, with no line break after it.
    EXPECT_EQ(testsupport::ReadFile(path), "cluster-secret-123");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps only the permission bits. 0600 lets the owner read and write and gives group
    // and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(log.Contains("cluster_token: "));
    EXPECT_FALSE(log.Contains("cluster-secret-123"));
    EXPECT_TRUE(log.Contains("Please copy this file in the cluster directory of your server."));
}

TEST_F(AccountClientTest, StartUpChoicesAndTheDataCollectionKey) {
    IniFileSet inis;
    inis.GetRegistry().Load(IniFileSet::kAgreements, IniFileSet::AgreementsPath().c_str());
    inis.GetRegistry().Load(IniFileSet::kClient, (dir.Path() + "/client.ini").c_str());
    // The upper-case TRUE counts as true, and offline_cluster alone is enough to go offline
    // although offline_server says false.
    inis.GetClientIni()->SetValue("NETWORK", "offline_cluster", "TRUE");
    inis.GetClientIni()->SetValue("NETWORK", "offline_server", "false");
    // The global set points at a local variable, so it must be cleared before the test returns.
    SetIniFileSet(&inis);
    testsupport::LogCapture log;
    account->Init(AccountStartup{});
    EXPECT_TRUE(account->IsOffline());
    EXPECT_FALSE(log.Contains("deprecated"));
    EXPECT_EQ(account->GetOfflineUserID(), "OU_76561198000000077");
    EXPECT_EQ(account->GetUserID(), "OU_76561198000000077");
    // Init filed the default "true" under the bare store user id, without the OU_ prefix.
    EXPECT_STREQ(inis.GetAgreementsIni()->GetValue("DATA_COLLECTION", "76561198000000077"), "true");
    EXPECT_TRUE(account->IsDataCollectionEnabled());
    EXPECT_TRUE(account->SetDataCollectionEnabled(false));
    EXPECT_FALSE(account->IsDataCollectionEnabled());

    account->SetUserInfo({"Name", "QU_first", "", ""});
    account->SetUserInfo({"Name", "QU_second", "", ""});
    // The cache file keeps the first user id; the second SetUserInfo does not overwrite it.
    EXPECT_EQ(testsupport::ReadFile(PersistentStorage::GetClientSavePath() + "cached_userid"), "QU_first");
    network.online = true;
    // Once the network is online, GetUserID gives the id of the latest user info instead of the
    // offline id it returned above.
    EXPECT_EQ(account->GetUserID(), "QU_second");
    EXPECT_FALSE(account->IsLoggedIn()) << "no session token";
    SetIniFileSet(nullptr);
}

TEST_F(AccountClientTest, WithoutAStoreUserTheFirstStartFilesNoDataCollectionDefault) {
    SetStoreUser(nullptr);
    // The communication was created while the stub was still set, so it is made anew after the
    // store user is gone.
    account->RemakeCommunication();
    IniFileSet inis;
    inis.GetRegistry().Load(IniFileSet::kAgreements, IniFileSet::AgreementsPath().c_str());
    SetIniFileSet(&inis);
    testsupport::LogCapture log;
    account->Init(AccountStartup{});
    EXPECT_FALSE(log.Contains("[WARNING]"));
    // The -1 in place of a count shows that the section was not created: without a store user
    // there is no key to file the choice under.
    EXPECT_EQ(inis.GetAgreementsIni()->GetSectionSize("DATA_COLLECTION"), -1);
    // The choice of this run is kept in memory.
    EXPECT_TRUE(account->IsDataCollectionEnabled());
    EXPECT_TRUE(account->SetDataCollectionEnabled(false));
    EXPECT_FALSE(account->IsDataCollectionEnabled());
    SetIniFileSet(nullptr);
}

}  // namespace
