// Web queries of the scripts: the callback table over a web client that finishes requests on
// its own thread, the metrics posts and the report bodies.
#include "fake_http.h"
#include "game/game_sim_fixture.h"
#include "networklib/web/accountclient.h"
#include "simlib/luaquerycallback.h"
#include "simlib/metricsconfig.h"
#include "simlib/webreports.h"
#include "systemlib/inifile.h"

namespace simtest {
namespace {

// Drives the script web queries and the metrics posts against a fake HTTP client, so a test
// decides when each request ends and with what result. The script function below keeps what it is
// told as text|ok|status. A posted query passes through three steps: the client takes it, Finish
// hands its result to the callback table, and the simulation's next FrameUpdate calls the script.
// The tests check between these steps, so their order matters. The last test builds request bodies
// without a simulation.
const char* kAnswers = R"(
answers = {}
function answer(text, ok, status) answers[#answers + 1] = tostring(text) .. "|" .. tostring(ok) .. "|" .. tostring(status) end
)";

class WebQueryTest : public GameSimFixture {
protected:
    void TearDown() override {
        // The flag outlives a test, and the metrics test turns it off. Left off, it would hold
        // back metrics posts in the tests after it.
        GetAccountClient().SetDataCollectionEnabled(true);
        GameSimFixture::TearDown();
    }
    // A registry reference to the script function answer.
    int AnswerRef() {
        // luaL_ref pops the function that lua_getglobal pushed, so the Lua stack stays level. The
        // script must have been started first, or the global is nil.
        lua_getglobal(L(), "answer");
        return luaL_ref(L(), LUA_REGISTRYINDEX);
    }
    // An empty string means nothing was delivered; two answers would be joined by a semicolon.
    std::string Answers() { return Eval("return table.concat(answers, ';')"); }

    FakeHttpClient http;
    LuaQueryCallbackTable& table = GetLuaQueryCallbackTable();
};

TEST_F(WebQueryTest, CallbackRunsOnTheSimulationThreadAfterTheClientFinished) {
    TestSimulation& sim = Start(kAnswers);
    table.PostWebQuery(&sim, AnswerRef(), "https://svc.test/q", "GET", "{\"a\":1}", 7, "extra");
    auto sent = http.SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params.url, "https://svc.test/q");
    EXPECT_EQ(sent[0].params.body, "{\"a\":1}");
    EXPECT_EQ(sent[0].params.connectTimeout, 7);
    // The one timeout argument, 7, sets both the connect limit and the low-speed limit.
    EXPECT_EQ(sent[0].params.lowSpeedTime, 7);
    EXPECT_EQ(sent[0].params.bearerToken, "extra");
    EXPECT_FALSE(sent[0].params.form);

    ASSERT_TRUE(http.Finish(sent[0].id, "pong", true, 200));
    // Finished, but the script hears of it only when its own thread delivers.
    EXPECT_EQ(Answers(), "");
    // Pending counts what the client still has to finish, so it is already 0 while the answer
    // waits for delivery.
    EXPECT_EQ(table.GetPendingCount(&sim), 0u);
    sim.FrameUpdate(0.0f, false);
    EXPECT_EQ(Answers(), "pong|true|200");
    // A second frame must not deliver the same answer again.
    sim.FrameUpdate(0.0f, false);
    EXPECT_EQ(Answers(), "pong|true|200");
}

TEST_F(WebQueryTest, FailuresAndFireAndForgetQueries) {
    TestSimulation& sim = Start(kAnswers);
    table.PostWebQuery(&sim, AnswerRef(), "u1", "POST", "", 5, "");
    table.PostWebQuery(&sim, LuaQueryCallbackTable::kNoCallback, "u2", "POST", "", 5, "");
    auto sent = http.SentRequests();
    // Finished in the reverse of the posting order: results are matched by request id. The query
    // without a callback is still sent, but its result reaches no script.
    ASSERT_TRUE(http.Finish(sent[1].id, "ignored", true, 200));
    ASSERT_TRUE(http.Finish(sent[0].id, "down", false, 503));
    sim.FrameUpdate(0.0f, false);
    EXPECT_EQ(Answers(), "down|false|503");
}

TEST_F(WebQueryTest, CancelledSimulationNeverHearsBack) {
    TestSimulation& sim = Start(kAnswers);
    table.PostWebQuery(&sim, AnswerRef(), "u1", "POST", "", 5, "");
    table.PostWebQuery(&sim, AnswerRef(), "u2", "POST", "", 5, "");
    auto sent = http.SentRequests();
    // One finished but not yet delivered, one still running.
    ASSERT_TRUE(http.Finish(sent[0].id, "early", true, 200));
    table.CancelAll(&sim);
    // Just the running request is cancelled at the client. The finished one has nothing left to
    // stop there, but its waiting answer is dropped too.
    EXPECT_EQ(http.Cancelled(), std::vector<uint32_t>{sent[1].id});
    EXPECT_TRUE(mLog.Contains("Cancelling LuaQueryCallback handle ["));
    // A transfer that ends as it is cancelled is logged and dropped.
    ASSERT_TRUE(http.Finish(sent[1].id, "late", true, 200, true));
    EXPECT_TRUE(mLog.Contains("QueryServerComplete for non-existent handle"));
    EXPECT_TRUE(mLog.Contains("ok, HTTP 200: [late]"));
    sim.FrameUpdate(0.0f, false);
    EXPECT_EQ(Answers(), "");
}

TEST_F(WebQueryTest, WithoutARunnerRequestsFailAtTheNextUpdate) {
    GetHttpClient().InstallClient2(nullptr);
    TestSimulation& sim = Start(kAnswers);
    table.PostWebQuery(&sim, AnswerRef(), "u", "POST", "", 5, "");
    // A frame alone does not fail the request. The HTTP client's own Update does that, and the
    // frame after it delivers empty text, false and status 0.
    sim.FrameUpdate(0.0f, false);
    EXPECT_EQ(Answers(), "");
    GetHttpClient().Update();
    sim.FrameUpdate(0.0f, false);
    EXPECT_EQ(Answers(), "|false|0");
    GetHttpClient().InstallClient2(&http);
}

TEST_F(WebQueryTest, MetricsPostsCarryTheConfiguredKeyOnlyWhileCollectionIsAllowed) {
    TestSimulation& sim = Start("", &mGame);
    mGame.SetNetworkManager(&mNetwork);

    // Offline: only the local-user kind is sent.
    sim.SendMetricsData("{\"x\":1}", "");
    EXPECT_TRUE(http.SentRequests().empty());
    sim.SendMetricsData("{\"x\":1}", "is_only_local_users_data");
    ASSERT_EQ(http.SentRequests().size(), 1u);
    HttpRequest post = http.SentRequests()[0].params;
    EXPECT_EQ(post.url, MetricsConfig::kDefaultEndpoint);
    EXPECT_EQ(post.connectTimeout, 5);
    EXPECT_TRUE(JsonEqual(post.body, std::string("{\"clientKey\":\"") + MetricsConfig::kDefaultClientKey +
                                         "\",\"metricData\":{\"x\":1}}"))
        << post.body;
    // JsonEqual ignores layout, so the compact form needs its own check.
    EXPECT_EQ(post.body.find(' '), std::string::npos);

    // The key and endpoint are settings.
    MetricsConfig config;
    IniFile settings;
    settings.SetValue("METRICS", "url", "https://metrics.test/w");
    settings.SetValue("METRICS", "client_key", "OtherKey");
    config.ApplySettings(settings);
    SetMetricsConfig(&config);
    mNetwork.SetOnline(true);
    sim.SendMetricsData("[1,\"two\",3.5]", "");
    // The configuration is a local object handed over by pointer, so it is withdrawn as soon as
    // the post is made.
    SetMetricsConfig(nullptr);
    ASSERT_EQ(http.SentRequests().size(), 2u);
    post = http.SentRequests()[1].params;
    EXPECT_EQ(post.url, "https://metrics.test/w");
    EXPECT_TRUE(JsonEqual(post.body, R"({"clientKey":"OtherKey","metricData":[1,"two",3.5]})")) << post.body;

    // Data that is not JSON is not sent; nor is anything once the player says no.
    sim.SendMetricsData("{\"x\":", "");
    EXPECT_TRUE(mLog.Contains("[Metrics] metric data is not JSON"));
    GetAccountClient().SetDataCollectionEnabled(false);
    sim.SendMetricsData("{}", "is_only_local_users_data");
    // Still 2: neither the broken JSON nor the refused post added a request, although the latter
    // is of the kind sent even offline.
    EXPECT_EQ(http.SentRequests().size(), 2u);
    mGame.SetNetworkManager(nullptr);
}

TEST(WebReportsTest, BodiesAreCompactJsonInTheServicesOrder) {
    std::optional<std::string> hardware =
        BuildHardwareStatsBody("K", "U1", R"({"OS":{"name":"Deb \"12\""},"RAM":{"megsOfRam":4096}})");
    ASSERT_TRUE(hardware);
    // Compared as text because the order of the keys counts. The user U1 is written as
    // U1@marrowby.
    EXPECT_EQ(*hardware, R"({"clientKey":"K","metricData":{"user":"U1@marrowby","event":"startup.sysinfo",)"
                         R"("sysinfo":{"OS":{"name":"Deb \"12\""},"RAM":{"megsOfRam":4096}}}})");
    EXPECT_FALSE(BuildHardwareStatsBody("K", "U1", "not json"));

    ActionReport report{"QU_1\"x", "tok", {"a", "b"}, {3, -1}, {}};
    EXPECT_EQ(BuildActionReportBody(report),
              R"({"UserID":"QU_1\"x","Token":"tok","Items":["a","b"],"ItemCounts":[3,-1],"NearbyUsers":[]})");
    // Numbers keep their value through the body.
    std::optional<std::string> metrics = BuildMetricsBody("K", "[0.1,1e300,-7]");
    ASSERT_TRUE(metrics);
    // Compared by value, since a number such as 1e300 can be written in more than one way.
    EXPECT_TRUE(JsonEqual(*metrics, R"({"clientKey":"K","metricData":[0.1,1e300,-7]})")) << *metrics;
}

}  // namespace
}  // namespace simtest
