// The metrics and crash-report endpoints by the build's branch, the settings that override them,
// and the web client's flags word.
#include <gtest/gtest.h>

#include "simlib/httpclient.h"
#include "simlib/metricsconfig.h"
#include "systemlib/inifile.h"

namespace {

TEST(MetricsConfig, EndpointsFollowTheBranch) {
    struct Case {
        const char* branch;
        const char* endpoint;
    } cases[] = {
        {"release", MetricsConfig::kDefaultEndpoint},
        {"staging", MetricsConfig::kDefaultEndpoint},
        {"dev", MetricsConfig::kStagingEndpoint},
        {"", MetricsConfig::kStagingEndpoint},
    };
    // "staging" shares the default endpoint with "release", while "dev" and an empty branch get
    // the staging one. The crash-report address is the same for the four of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branch);
        MetricsConfig config(c.branch);
        EXPECT_EQ(config.GetEndpoint(), c.endpoint);
        EXPECT_EQ(config.GetCrashReportURL(), "http://crash.gloamreach.net/submitCrash");
    }
    // The first 8 characters are the scheme, so both metrics endpoints have to use https.
    EXPECT_EQ(std::string(MetricsConfig::kDefaultEndpoint).substr(0, 8), "https://");
    EXPECT_EQ(std::string(MetricsConfig::kStagingEndpoint).substr(0, 8), "https://");
    EXPECT_NE(std::string(MetricsConfig::kStagingEndpoint), MetricsConfig::kDefaultEndpoint);

    // The settings still win over the branch.
    MetricsConfig config("dev");
    // The "dev" branch alone would give the staging endpoint, so the address expected below can
    // come only from the settings.
    IniFile settings;
    ASSERT_GE(settings.LoadData("[METRICS]\nurl = https://127.0.0.1:9/write\n"), 0);
    config.ApplySettings(settings);
    EXPECT_EQ(config.GetEndpoint(), "https://127.0.0.1:9/write");
}

// Takes the place of the real request runner and sends nothing. Queue keeps a copy of the request
// and returns the new count, so the first id is 1 and not 0.
class RecordingRunner : public HttpClient2 {
public:
    uint32_t Queue(const HttpRequest& request) override {
        requests.push_back(request);
        return static_cast<uint32_t>(requests.size());
    }
    void Update() override {}
    bool Cancel(uint32_t) override { return false; }
    void Restart() override {}
    std::vector<HttpRequest> requests;
};

TEST(HttpClient, TheFlagsWordsFirstBitSendsAForm) {
    RecordingRunner runner;
    GetHttpClient().InstallClient2(&runner);
    GetHttpClient().Request(nullptr, nullptr, "https://a/x", "k=v", 5, HttpClient::kFormBody, "", "");
    GetHttpClient().Request(nullptr, nullptr, "https://a/y", "{}", 5, 0, "", "");
    // The value 2 has its first bit clear, so the body is not sent as a form although the flags
    // word is not zero.
    GetHttpClient().Request(nullptr, nullptr, "https://a/z", "{}", 5, 2, "", "");
    // The client holds a bare pointer to a local object, so the runner has to be taken out before
    // the test returns.
    GetHttpClient().InstallClient2(nullptr);
    ASSERT_EQ(runner.requests.size(), 3u);
    EXPECT_TRUE(runner.requests[0].form);
    EXPECT_FALSE(runner.requests[1].form);
    EXPECT_FALSE(runner.requests[2].form) << "other bits are ignored";
    // The one timeout argument, 5, fills both the connect timeout and the low-speed time.
    EXPECT_EQ(runner.requests[0].connectTimeout, 5);
    EXPECT_EQ(runner.requests[0].lowSpeedTime, 5);
}

}  // namespace
