/*
 * Runs the broadcast half of a server listing browser against a scripted web service and a clock
 * moved by hand, and checks which request goes out at which moment. The listing to announce is the
 * fake network's own one. browser.Update() turns it into a request, and the scripted answer then
 * changes the row id and the fatal flag while Pump runs. The long test is one continuous story:
 * each step relies on the time advanced, the row id and the number of requests left by the steps
 * before it.
 */
#include "networklib/listings/masterserverbroadcast.h"

#include <gtest/gtest.h>

#include "../fake_online_network.h"
#include "../manual_clock.h"
#include "networklib/web/lobbyclient.h"
#include "networklib/listings/lobbyregistrationlistener.h"
#include "networklib/listings/serverlistingbrowser.h"
#include "simlib/accountservice.h"
#include "support/test_support.h"
#include "systemlib/appversion.h"
#include "../web_fixture.h"

using webtest::JsonKeys;
using webtest::Service;

namespace {

// Keeps the callbacks in the order they came, so a test notices a repeated registration as well as
// a missing one.
class ShardManagerFake : public LobbyRegistrationListener {
public:
    void OnLobbyRegistered(const std::string& row, const std::string& region) override {
        registered.emplace_back(row, region);
    }
    void OnMasterBroadcastFailed() override { ++failures; }
    std::vector<std::pair<std::string, std::string>> registered;
    int failures = 0;
};

class HostAccount : public AccountService {
public:
    std::string GetClientToken() const override { return "host-token"; }
};

class MasterServerBroadcastTest : public webtest::WebServicesTest {
protected:
    void SetUp() override {
        InstallAccountService(&account);
        network.hosting = true;
        network.own.name = "Camp";
        network.own.desc = "First words";
        network.own.v = AppVersion::GetVersionNumber();
        network.own.maxconnections = 6;
        broadcast().SetRegistrationListener(&shards);
    }
    // The account is a member of the fixture and was installed by address. gtest runs TearDown
    // before it destroys the fixture, so the pointer is taken back while the account still exists.
    void TearDown() override { InstallAccountService(nullptr); }
    MasterServerBroadcast& broadcast() { return browser.GetBroadcast(); }
    // One frame of the browser, then the answer of the request it sent.
    testsupport::FakeWebService::Request Step() {
        // The count is taken before Update, so the first wait can't be satisfied by an older
        // request. The second wait lets the answer be handled, because callers check the row id
        // and flags straight afterwards. EXPECT is used since ASSERT can't stand in a function
        // that returns a value.
        const size_t before = Service().Requests().size();
        browser.Update();
        EXPECT_TRUE(Pump([&] { return Service().Requests().size() > before; }));
        EXPECT_TRUE(Pump([&] { return !broadcast().IsInFlight(); }));
        return Service().Requests().back();
    }
    size_t Sent() { return Service().Requests().size(); }

    HostAccount account;
    webtest::FakeOnlineNetwork network;
    ShardManagerFake shards;
    webtest::ManualClock clock;
    // Members are built in the order of declaration and destroyed in reverse. The client must stay
    // above the browser, whose constructor takes it.
    LobbyClient lobby;
    cServerListingBrowser browser{lobby};
};

TEST_F(MasterServerBroadcastTest, ARegistrationFromWriteToDelete) {
    // The answers of a path are used up in turn: the first write gets row-1, the second is refused
    // for its name and the third gets row-2. Changing the number of writes below shifts which
    // answer each one meets.
    Service().Script(R"({"paths": {
        "/lobby/write": [{"status": 200, "body": "{\"POST\": {\"__rowId\": \"row-1\"}, \"region\": \"EU\", \"result\": \"OK\"}"},
                         {"status": 200, "body": "{\"Error\": {\"Code\": \"E_BANNED_GAME_NAME\"}}"},
                         {"status": 200, "body": "{\"POST\": {\"__rowId\": \"row-2\"}}"}],
        "/lobby/update": [{"status": 200, "body": "{\"result\": \"OK\"}"}],
        "/lobby/keepAlive": [{"status": 200, "body": "{\"Error\": {\"Code\": \"E_NOT_IN_DB\"}}"}],
        "/lobby/delete": [{"status": 200, "body": "{}"}]}})");
    testsupport::LogCapture log;
    browser.Update();
    EXPECT_EQ(Sent(), 0u) << "nothing before the broadcast starts";
    browser.StartBroadcast();

    auto write = Step();
    EXPECT_EQ(write.path, "/lobby/write");
    EXPECT_NE(write.host.find("lobby.test"), std::string::npos);
    auto keys = JsonKeys(write.body);
    // The first write can't carry a row id, because the answer to it is what assigns one.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "__rowId"), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "masterversion"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "name"), 1);
    EXPECT_EQ(broadcast().GetRowId(), "row-1");
    EXPECT_EQ(network.offlinePingResponses, 1) << "LAN clients learn the row at once";
    EXPECT_EQ(shards.registered, (std::vector<std::pair<std::string, std::string>>{{"row-1", "EU"}}));
    EXPECT_TRUE(log.Contains("Server registered via geo DNS in EU"));

    // Only the description changed: an update with that member alone, and not within 5 s.
    network.own.desc = "Second words";
    browser.Update();
    EXPECT_EQ(Sent(), 1u);
    clock.Advance(5.5);
    auto update = Step();
    EXPECT_EQ(update.path, "/lobby/update");
    EXPECT_EQ(JsonKeys(update.body), (std::vector<std::string>{"__rowId", "__token", "desc"}));

    clock.Advance(200);
    browser.Update();
    EXPECT_EQ(Sent(), 2u) << "an unchanged listing waits for the keep-alive";
    // 200 + 101 = 301 s have now passed since the update. The test therefore fixes the keep-alive
    // as due later than 200 s and no later than 301 s.
    clock.Advance(101);
    auto keepAlive = Step();
    EXPECT_EQ(keepAlive.path, "/lobby/keepAlive");
    EXPECT_TRUE(webtest::JsonEqual(keepAlive.body, R"({"__rowId": "row-1", "__token": "host-token"})"));
    EXPECT_TRUE(broadcast().GetRowId().empty()) << "E_NOT_IN_DB asks for a new listing";
    EXPECT_EQ(shards.failures, 1);

    clock.Advance(6);
    // With the row id gone the next request is a write, not an update. The 6 s before it are
    // longer than the 5 s wait between requests.
    auto rewrite = Step();
    EXPECT_EQ(rewrite.path, "/lobby/write");
    EXPECT_GT(JsonKeys(rewrite.body).size(), 30u) << "the whole listing again";
    // The refusal comes with status 200, so the error code in the body decides, not the HTTP
    // status.
    EXPECT_TRUE(broadcast().IsFatal());
    EXPECT_EQ(network.popup, "SERVER_ERROR_BANNED_GAME_NAME");
    EXPECT_TRUE(log.Contains("Your game name has been banned"));
    // 400 s is longer than the keep-alive took above, so silence here means stopped and not merely
    // waiting. The four requests so far are write, update, keep-alive and write.
    clock.Advance(400);
    browser.Update();
    EXPECT_EQ(Sent(), 4u) << "a banned name stops the registration";

    // A new start lifts the fatal state, and the write goes out again as the fifth request.
    browser.StartBroadcast();
    auto again = Step();
    EXPECT_EQ(again.path, "/lobby/write");
    EXPECT_EQ(broadcast().GetRowId(), "row-2");
    browser.StopBroadcast();
    // StopBroadcast is followed by no Update, yet the delete arrives as the sixth request.
    ASSERT_TRUE(Pump([&] { return Sent() == 6u; }));
    auto remove = Service().Requests().back();
    EXPECT_EQ(remove.path, "/lobby/delete");
    EXPECT_TRUE(
        webtest::JsonEqual(remove.body, R"({"__gameId": "Gloamreach", "__rowId": "row-2", "__token": "host-token"})"));
    // The service sees the delete before its answer has been handled here, so the log line is
    // waited for too.
    ASSERT_TRUE(Pump([&] { return log.Contains("Successfully removed server listing"); }));
    EXPECT_FALSE(broadcast().IsEnabled());
    EXPECT_FALSE(broadcast().IsRegistered());

    browser.StopBroadcast();
    // Real time has to pass before the count, or a request wrongly sent would not have arrived
    // yet.
    webtest::WebServicesTest::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(Sent(), 6u) << "stopping an unregistered broadcast sends nothing";
}

// Each condition is tried with the other one met: first broadcasting without a hosted game, then a
// hosted game with broadcasting off. The one count at the end covers both.
TEST_F(MasterServerBroadcastTest, NothingIsSentWithoutAHostedGameOrWhileBroadcastingIsOff) {
    browser.StartBroadcast();
    network.hosting = false;
    browser.Update();
    network.hosting = true;
    browser.SetBroadcasting(false);
    browser.Update();
    webtest::WebServicesTest::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(Sent(), 0u);
}

}  // namespace
