// RurIze web queries, reports, metrics, the message of the day and the store identity, over a
// web client that finishes its requests on a thread of its own.
#include <string>
#include <vector>

#include "fake_http.h"
#include "game/script_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/web/onlinenetwork.h"
#include "simlib/luaquerycallback.h"
#include "simlib/metricsconfig.h"
#include "simlib/webservices.h"
#include "systemlib/storeplatform.h"

namespace {

using simtest::FakeHttpClient;
using simtest::JsonEqual;

// Lua chunks call the RurIze global, and the tests check what comes out: requests held by the fake
// web client, texts kept by the metrics sink and stats kept by the store user. An answer travels
// back in three steps: a test finishes a request by its id, Answers() delivers the completion to
// the simulation, and the Lua function answer appends one entry to a global list. The fixture
// installs its own members through free functions, so its destructor has to take them out again
// before those members die.
class RecordingMetrics : public MetricsConfig {
public:
    void SendMessage(std::string text) override { messages.push_back(std::move(text)); }
    std::vector<std::string> messages;
};

class SessionUser : public StoreUser {
public:
    uint64_t GetUserId() override { return id; }
    std::string GetBetaBranchName() override { return branch; }
    bool SetStat(const std::string& name, float value) override {
        stats.emplace_back(name, value);
        return true;
    }
    uint64_t id = 0;
    std::string branch;
    std::vector<std::pair<std::string, float>> stats;
};

class RurIzeWebTest : public scripttest::ScriptFixture {
protected:
    RurIzeWebTest() {
        game.SetNetworkManager(&network);
        network.SetOnline(true);
        SetMetricsConfig(&metrics);
        SetStoreUser(&user);
        InstallOnlineNetwork(&onlineMode);
        GetAccountClient().SetLoggedIn("QU_local", "local-token");
        // Each callback becomes one text such as 'second|true|200'; tostring() turns a missing
        // argument into 'nil' where the concatenation would otherwise raise.
        EXPECT_EQ(Run("answers = {} function answer(text, ok, status) "
                      "answers[#answers + 1] = tostring(text) .. '|' .. tostring(ok) .. '|' .. tostring(status) end"),
                  "");
    }
    // The simulation goes first, while the network and web client still exist: this class's
    // members are destroyed before the base destructor runs, so the reset there would come too
    // late. Data collection is switched back on because some tests switch it off and the account
    // client outlives the fixture.
    ~RurIzeWebTest() override {
        sim.reset();
        InstallOnlineNetwork(nullptr);
        SetStoreUser(nullptr);
        SetMetricsConfig(nullptr);
        GetAccountClient().LogOut();
        GetAccountClient().SetDataCollectionEnabled(true);
    }

    // Callbacks run during DeliverCompletions(), so a finished request shows up here and not
    // before. The list is not emptied between calls: a second call returns the earlier entries as
    // well.
    std::string Answers() {
        GetLuaQueryCallbackTable().DeliverCompletions(sim.get());
        std::string answers;
        // Run() asks for no results and restores the stack, so the text has to come out through a
        // global.
        EXPECT_EQ(Run("result = table.concat(answers, ';')"), "");
        lua_getglobal(L(), "result");
        answers = lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return answers;
    }
    HttpRequest LastRequest() {
        auto sent = http.SentRequests();
        EXPECT_FALSE(sent.empty());
        return sent.empty() ? HttpRequest() : sent.back().params;
    }

    // The login's user id counts while online mode is on.
    struct OnlineModeOn : OnlineNetwork {
        bool IsOnlineMode() const override { return true; }
    } onlineMode;
    FakeHttpClient http;
    cNetworkManager network;
    RecordingMetrics metrics;
    SessionUser user;
};

TEST_F(RurIzeWebTest, QueryServerCallsBackOnTheSimulationThreadWhateverTheMethod) {
    EXPECT_EQ(Run(R"(
        RurIze:QueryServer("https://svc.test/a", answer)
        RurIze:QueryServer("https://svc.test/b", answer, "GET", "{\"q\":1}", 9)
    )"),
              "");
    auto sent = http.SentRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].params.url, "https://svc.test/a");
    EXPECT_EQ(sent[0].params.body, "");
    EXPECT_EQ(sent[0].params.connectTimeout, 5);
    // The method text is not passed on: a "GET" is the same request as a "POST".
    EXPECT_EQ(sent[1].params.body, "{\"q\":1}");
    EXPECT_EQ(sent[1].params.connectTimeout, 9);
    EXPECT_EQ(sent[1].params.lowSpeedTime, 9);

    // Finished in the reverse of the sending order, and the answers follow the finishing order. A
    // failed request still calls back: its empty text leaves nothing before the first bar, giving
    // '|false|404'.
    ASSERT_TRUE(http.Finish(sent[1].id, "second", true, 200));
    ASSERT_TRUE(http.Finish(sent[0].id, "", false, 404));
    EXPECT_EQ(Answers(), "second|true|200;|false|404");

    // A simulation that ends cancels what it still waits for.
    EXPECT_EQ(Run(R"(RurIze:QueryServer("https://svc.test/c", answer))"), "");
    GetLuaQueryCallbackTable().CancelAll(sim.get());
    // A cancelled request can no longer be finished, and since Answers() keeps old entries, the
    // unchanged text shows that no third callback ran.
    EXPECT_FALSE(http.Finish(http.SentRequests().back().id, "late", true, 200));
    EXPECT_EQ(Answers(), "second|true|200;|false|404");
}

TEST_F(RurIzeWebTest, ReportActionSendsOnlyTheLocalPlayersToken) {
    // The first call names another user, yet the token sent is the one given to SetLoggedIn(). The
    // second shows the lenient cases: a nil user becomes the empty text, and a nil or non-table
    // list becomes an empty array.
    EXPECT_EQ(Run(R"(
        RurIze:ReportAction("QU_other", {"axe", "twigs"}, {1, 12}, {"QU_a", "QU_b"}, answer)
        RurIze:ReportAction(nil, "not a table", nil, {}, answer)
    )"),
              "");
    auto sent = http.SentRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].params.url, GetWebServiceSettings().itemServiceURL + "/clientitems/GLR/ReportMission/ANR");
    EXPECT_TRUE(JsonEqual(sent[0].params.body, R"({"UserID":"QU_other","Token":"local-token","Items":["axe","twigs"],)"
                                               R"("ItemCounts":[1,12],"NearbyUsers":["QU_a","QU_b"]})"))
        << sent[0].params.body;
    EXPECT_TRUE(JsonEqual(sent[1].params.body,
                          R"({"UserID":"","Token":"local-token","Items":[],"ItemCounts":[],"NearbyUsers":[]})"))
        << sent[1].params.body;
    ASSERT_TRUE(http.Finish(sent[0].id, "{}", true, 200));
    EXPECT_EQ(Answers(), "{}|true|200");

    // A table is not accepted as an item and raises a Lua error. The request count of 2 below
    // covers this call too, so it must fail before sending.
    EXPECT_NE(Run(R"(RurIze:ReportAction("u", {{}}, {}, {}, answer))"), "");
    GetAccountClient().SetDataCollectionEnabled(false);
    EXPECT_EQ(Run(R"(RurIze:ReportAction("u", {}, {}, {}, answer))"), "");
    EXPECT_EQ(http.SentRequests().size(), 2u);
    EXPECT_TRUE(
        log.Contains("Warning: SimLuaProxy::ReportAction() should not be called from gameplay when data "
                     "collection is disabled!"));
}

TEST_F(RurIzeWebTest, MetricsPostsAreJsonWithTheConfiguredKey) {
    metrics.SetClientKey("ConfiguredKey0123456789abcdefghi");
    metrics.SetEndpoint("https://metrics.test/write");
    game.SetHardwareSurvey(R"({"OS":{"name":"Debian"},"RAM":{"megsOfRam":8192}})");
    // The profile text lands in metricData as JSON values, not as a quoted string; the hardware
    // call takes no argument and sends the survey set on the game above.
    EXPECT_EQ(Run(R"(
        RurIze:SendProfileStats('{"fps":[60,59.5]}')
        RurIze:SendHardwareStats()
    )"),
              "");
    auto sent = http.SentRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].params.url, "https://metrics.test/write");
    EXPECT_TRUE(JsonEqual(sent[0].params.body,
                          R"({"clientKey":"ConfiguredKey0123456789abcdefghi","metricData":{"fps":[60,59.5]}})"))
        << sent[0].params.body;
    EXPECT_TRUE(JsonEqual(sent[1].params.body,
                          R"({"clientKey":"ConfiguredKey0123456789abcdefghi","metricData":{"user":"QU_local@marrowby",)"
                          R"("event":"startup.sysinfo","sysinfo":{"OS":{"name":"Debian"},"RAM":{"megsOfRam":8192}}}})"))
        << sent[1].params.body;

    // Offline sessions send only what concerns the local player; nothing once the player says no.
    network.SetOnline(false);
    // One of these three calls gets through: the count goes from 2 to 3 for the profile marked as
    // local data, while the unmarked profile and the game stat are dropped without an error.
    EXPECT_EQ(Run(R"(
        RurIze:SendProfileStats('{}')
        RurIze:SendProfileStats('{}', "is_only_local_users_data")
        RurIze:SendGameStat("kills", 3)
    )"),
              "");
    EXPECT_EQ(http.SentRequests().size(), 3u);
    EXPECT_TRUE(user.stats.empty());
    network.SetOnline(true);
    EXPECT_EQ(Run(R"(RurIze:SendGameStat("kills", 3.5))"), "");
    ASSERT_EQ(user.stats.size(), 1u);
    EXPECT_EQ(user.stats[0], std::make_pair(std::string("kills"), 3.5f));
    GetAccountClient().SetDataCollectionEnabled(false);
    EXPECT_EQ(Run(R"(RurIze:SendHardwareStats() RurIze:SendProfileStats('{}', "is_only_local_users_data"))"), "");
    EXPECT_EQ(http.SentRequests().size(), 3u);
}

TEST_F(RurIzeWebTest, MessagesGoToTheMetricsSink) {
    EXPECT_EQ(Run(R"(
        RurIze:LogBulkMetric("b") RurIze:RequestPlayerID() RurIze:SendJSMessage("js") RurIze:SendUITrigger("t")
    )"),
              "");
    // SendJSMessage passes its text on bare, the bulk metric and the trigger get a prefix, and
    // RequestPlayerID sends a fixed word.
    EXPECT_EQ(metrics.messages, (std::vector<std::string>{"BulkMetrics:b", "GetPlayerID", "js", "UITrigger:t"}));
    EXPECT_TRUE(http.SentRequests().empty());
}

TEST_F(RurIzeWebTest, StoreIdentity) {
    user.id = 76561198123456789ull;  // above 2^53: a double would change its last digits
    // 163191061 is the low 32 bits of the id: 76561198123456789 - 76561197960265728. An empty
    // branch name is reported as 'Default', and the filter gives nil both for nil and for text it
    // leaves alone.
    EXPECT_EQ(Run(R"(
        eq(RurIze:GetSteamIDNumber(), "76561198123456789", "id")
        eq(RurIze:GetUsersName(), "163191061@steam", "name")
        eq(RurIze:GetGameID(), "GLR", "game")
        eq(RurIze:GetSteamAppID() > 0, true, "app id")
        eq(RurIze:GetSteamBetaBranchName(), "Default", "default branch")
        eq(RurIze:IsLoggedOn(), true, "logged on")
        eq(RurIze:IsSteamChinaClient(), false, "china")
        eq(RurIze:ApplyLocalWordFilter(nil), nil, "nil text")
        eq(RurIze:ApplyLocalWordFilter("hello", 0, "76561198123456789"), nil, "nothing filtered")
    )"),
              "");
    user.branch = std::string(200, 'b');
    // 200 characters come back as 127, which is what a 128-byte buffer holds beside its
    // terminating zero.
    EXPECT_EQ(Run(R"(eq(#RurIze:GetSteamBetaBranchName(), 127, "branch buffer"))"), "");
    SetStoreUser(nullptr);
    EXPECT_EQ(Run(R"(eq(RurIze:GetSteamIDNumber(), "0", "no store") eq(RurIze:IsLoggedOn(), false, "no store"))"), "");
}

TEST_F(RurIzeWebTest, MessageOfTheDay) {
    // This is all one chunk, so the download's callback has not run when downloaded is read, and
    // the variable is still nil. DownloadMOTDImages accepts three plain numbers without raising.
    EXPECT_EQ(Run(R"(
        RurIze:SetMOTDTarget("news")
        url = RurIze:GetMOTDQueryURL()
        eq(RurIze:HasMOTDImage("../../etc/passwd"), false, "escape")
        RurIze:DownloadMOTDImage("https://x.test/i.tex", "i", function(ok) downloaded = ok end)
        eq(downloaded, nil, "the download completes with the web client's update")
        RurIze:DownloadMOTDImages(1, 2, 3)
    )"),
              "");

    lua_getglobal(L(), "url");
    EXPECT_EQ(std::string(lua_tostring(L(), -1)),
              "https://motd.gloamreach.net/motd.json/?game=glr&platform=STEAM&locale=&lang=english&version=548413");
    lua_pop(L(), 1);
}

}  // namespace
