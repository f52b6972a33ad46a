// The report of the first script error to the error-report endpoint.
#include <jansson.h>

#include "fake_http.h"
#include "game/game_sim_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/web/onlinenetwork.h"

namespace simtest {
namespace {

// The login's user id counts while online mode is on.
struct OnlineModeOn : OnlineNetwork {
    bool IsOnlineMode() const override { return true; }
};

class ErrorReportTest : public GameSimFixture {
protected:
    // Sets up each condition a report needs: online mode, a connected network and a login. The
    // second test takes such conditions away one at a time.
    void SetUp() override {
        GameSimFixture::SetUp();
        InstallOnlineNetwork(&mOnlineMode);
        mGame.SetNetworkManager(&mNetwork);
        mNetwork.SetOnline(true);
        GetAccountClient().SetLoggedIn("QU_reporter", "secret-token");
    }
    // The account client and the installed online network outlive the test, so both are put back.
    // The network has to be uninstalled here because mOnlineMode is a member and is destroyed with
    // the fixture. The log file is closed for the test that opened one.
    void TearDown() override {
        mLog.logger().CloseFile();
        GetAccountClient().LogOut();
        GetAccountClient().SetDataCollectionEnabled(true);
        InstallOnlineNetwork(nullptr);
        GameSimFixture::TearDown();
    }
    // The wall update does nothing until a global named fail exists, so the start itself raises no
    // error.
    TestSimulation& StartFailing() { return Start("function WallUpdate(dt) if fail then fail() end end", &mGame); }
    // Runs one frame whose wall update runs the given Lua statement.
    void FailWith(TestSimulation& sim, const std::string& raise) {
        // Only the first error is reported, so the error state is cleared before each new one.
        // Otherwise the later cases would send nothing for the wrong reason.
        ResetLuaError();
        Eval("fail = function() " + raise + " end return ''");
        sim.FrameUpdate(0.0f, true);
    }
    // json_object_get lends its result, so only the root is released, and the text is copied
    // before that. A body that does not parse, a missing key or a value of another type gives "?",
    // since jansson's calls accept null here.
    static std::string Field(const std::string& body, const char* key) {
        json_t* root = json_loads(body.c_str(), 0, nullptr);
        json_t* value = json_object_get(root, key);
        std::string text = json_is_string(value)    ? json_string_value(value)
                           : json_is_integer(value) ? std::to_string(json_integer_value(value))
                           : json_is_boolean(value) ? (json_is_true(value) ? "true" : "false")
                                                    : "?";
        json_decref(root);
        return text;
    }
    FakeHttpClient http;
    OnlineModeOn mOnlineMode;
};

TEST_F(ErrorReportTest, FirstErrorOfALoggedInUnmoddedGameIsReported) {
    TestSimulation& sim = StartFailing();
    ASSERT_TRUE(mLog.logger().OpenFile(Sub("client_log").c_str()));
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "a line before the error");
    // Level 0 keeps Lua from putting a file and line in front of the message. The marks # and @
    // are taken off for the player, and the second line is indented by four spaces.
    FailWith(sim, "error('#Broken torch\\n@Try again', 0)");
    ASSERT_EQ(http.SentRequests().size(), 1u);
    const HttpRequest post = http.SentRequests()[0].params;
    EXPECT_EQ(post.url, kDefaultLuaErrorReportEndpoint);
    EXPECT_EQ(post.connectTimeout, 10);
    EXPECT_EQ(post.body.find("\": "), std::string::npos);  // compact
    EXPECT_EQ(post.body.find(", \""), std::string::npos);
    EXPECT_EQ(post.body.find("secret-token"), std::string::npos);
    EXPECT_EQ(Field(post.body, "user"), "QU_reporter@marrowby");
    EXPECT_EQ(Field(post.body, "game"), "Gloamreach");
    EXPECT_EQ(Field(post.body, "callstack"), "Broken torch\n    Try again\n");  // the player's form
    EXPECT_EQ(Field(post.body, "fullstack").substr(0, 13), "Broken torch\n");
    EXPECT_EQ(Field(post.body, "log").substr(0, 5), "Log:\n");
    EXPECT_NE(Field(post.body, "log").find("a line before the error"), std::string::npos);
    EXPECT_EQ(Field(post.body, "build"), "548413");
    EXPECT_EQ(Field(post.body, "is_server"), "false");

    // Silent errors are not reported again.
    sim.FrameUpdate(0.0f, true);
    EXPECT_EQ(http.SentRequests().size(), 1u);
}

TEST_F(ErrorReportTest, NoReportWithoutLoginConsentOrForModdedGames) {
    TestSimulation& sim = StartFailing();
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* raise;
    } cases[] = {
        {"logged out", [] { GetAccountClient().LogOut(); }, "error('x')"},
        {"collection off", [] { GetAccountClient().SetDataCollectionEnabled(false); }, "error('x')"},
        {"offline", [this] { mNetwork.SetOnline(false); }, "error('x')"},
        {"mods enabled", [this] { Eval("function AreAnyModsEnabled() return true end return ''"); }, "error('x')"},
        {"modded server", [this] { mNetwork.SetCurrentServerRunsMods(true); }, "error('x')"},
        {"mod file", [] {}, "assert(loadstring('error(\"in mod\")', '../mods/m/modmain.lua'))()"},
    };
    // The displayed table shows that the error really happened and reached the screen, so the
    // empty request list means the report was held back. The last case raises its error from a
    // chunk named like a file in the mods folder, with all the other conditions met.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        FailWith(sim, c.raise);
        EXPECT_EQ(Eval("return tostring(#displayed > 0)"), "true");
        EXPECT_TRUE(http.SentRequests().empty());
        // Back to a reportable state for the next case.
        GetAccountClient().SetLoggedIn("QU_reporter", "secret-token");
        GetAccountClient().SetDataCollectionEnabled(true);
        mNetwork.SetOnline(true);
        mNetwork.SetCurrentServerRunsMods(false);
        Eval("AreAnyModsEnabled = nil displayed = {} return ''");
    }
}

}  // namespace
}  // namespace simtest
