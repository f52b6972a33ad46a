/*
 * Runs the HTTP request manager against a local TLS service and checks which answers come back,
 * when and in what order. Each request carries a tag as user data; transfers finish in the
 * background, and Update then runs the callbacks, which record tag and answer in an AnswerLog.
 * Pump calls Update until enough answers are recorded. Tests that wait on GetUndeliveredCount
 * instead hold a finished answer back, so that they can cancel it, drop it or see it delivered in
 * order. Where several requests are under way at once, results are mostly looked up by tag or
 * path, because they may finish in any order.
 */
#include "networklib/web/curlrequestmanager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "support/test_support.h"
#include "systemlib/appversion.h"
#include "../web_fixture.h"

using testsupport::LogCapture;
using webtest::AnswerLog;
using webtest::PumpUntil;
using webtest::Service;

namespace {

class CurlRequestManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service is shared by the tests, so requests recorded earlier must be cleared before
        // any are counted. The default answer then covers paths a test does not script.
        Service().ClearRequests();
        Service().Script(R"({"default": {"status": 200, "body": "{\"ok\": true}"}})");
    }

    // Builds a plain request that goes out as GET while it has no body. Tests that set body on the
    // result turn it into a POST.
    HttpRequest Get(const std::string& path, int tag) {
        HttpRequest request;
        request.url = Service().Base("login.test") + path;
        request.callback = &AnswerLog::Callback;
        request.userData = answers.Tag(tag);
        return request;
    }
    // The count is the total of answers recorded so far, not of new ones: after one delivery,
    // waiting for the next means passing 2.
    bool Pump(CurlRequestManager& manager, size_t count,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return PumpUntil([&] { manager.Update(); }, [&] { return answers.entries.size() >= count; }, limit);
    }

    AnswerLog answers;
};

// A port on which nothing listens.
int RefusedPort() {
    // Binds a loopback socket to port 0, which makes the system choose a free port, reads that
    // port back and closes the socket without ever listening. A connection to the port is then
    // refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order and has to be converted before it goes into a URL.
    return ntohs(address.sin_port);
}

TEST_F(CurlRequestManagerTest, CompletionsOfOneUpdateRunInRequestIdOrder) {
    auto manager = NewCurlRequestManager(webtest::ServiceOptions());
    // Ids count up from 1, which leaves 0 free to mean no request.
    EXPECT_EQ(manager->Queue(Get("/first", 1)), 1u);
    EXPECT_EQ(manager->Queue(Get("/second", 2)), 2u);
    // Waits without calling Update until both transfers are done, so that one single Update has to
    // deliver both and their order can be checked.
    ASSERT_TRUE(PumpUntil([] {}, [&] { return manager->GetUndeliveredCount() == 2; }));
    EXPECT_TRUE(answers.entries.empty()) << "completions wait for Update";
    manager->Update();
    ASSERT_EQ(answers.entries.size(), 2u);
    EXPECT_EQ(answers.entries[0].tag, 1);
    EXPECT_EQ(answers.entries[1].tag, 2);
    EXPECT_TRUE(answers.entries[0].answer.succeeded);
    EXPECT_EQ(answers.entries[0].answer.status, 200);
    EXPECT_EQ(answers.entries[0].answer.body, "{\"ok\": true}");
}

TEST_F(CurlRequestManagerTest, CancelOfNothingOfTheDeliveredOfTheFinishedAndOfTheWaiting) {
    // Not started: a cancelled request never leaves the submission list.
    CurlRequestManager manager(webtest::ServiceOptions());
    // 0 is never a request id, so there is nothing to cancel.
    EXPECT_FALSE(manager.Cancel(0));
    uint32_t never = manager.Queue(Get("/never", 1));
    EXPECT_TRUE(manager.Cancel(never));
    EXPECT_FALSE(manager.Cancel(never));
    // A manager constructed directly does not run until Start is called, which gave the test time
    // to cancel before anything was sent.
    manager.Start();

    uint32_t delivered = manager.Queue(Get("/delivered", 2));
    ASSERT_TRUE(Pump(manager, 1));
    EXPECT_FALSE(manager.Cancel(delivered)) << "its completion already ran";

    uint32_t finished = manager.Queue(Get("/finished", 3));
    // Finished but not delivered is the last state in which Cancel still works: the answer is
    // here, yet its callback will not run.
    ASSERT_TRUE(PumpUntil([] {}, [&] { return manager.GetUndeliveredCount() == 1; }));
    EXPECT_TRUE(manager.Cancel(finished));
    HttpRequest silent = Get("/silent", 4);
    // Without a callback the request is still sent, as the count for /silent shows further down,
    // but its end leaves no trace in the answers.
    silent.callback = nullptr;
    manager.Queue(silent);
    manager.Queue(Get("/last", 5));
    ASSERT_TRUE(Pump(manager, 2));
    // One more round gives an unwanted callback the chance to show up before the count is checked.
    manager.Update();
    ASSERT_EQ(answers.entries.size(), 2u);
    EXPECT_EQ(answers.entries[1].tag, 5) << "neither the cancelled nor the callback-less request calls back";

    std::vector<std::string> paths;
    for (const auto& request : Service().Requests()) paths.push_back(request.path);
    // The request cancelled before Start never reached the service.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/never"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/silent"), 1);
}

TEST_F(CurlRequestManagerTest, GetAndPostCarryTheirHeadersAndBodies) {
    auto manager = NewCurlRequestManager(webtest::ServiceOptions());
    manager->Queue(Get("/get", 1));
    HttpRequest json = Get("/json", 2);
    // A body alone makes the request a JSON POST; setting form as well only changes the content
    // type.
    json.body = R"({"a":1})";
    json.bearerToken = "bearer-secret";
    manager->Queue(json);
    HttpRequest form = Get("/form", 3);
    form.body = "a=1&b=2";
    form.form = true;
    manager->Queue(form);
    ASSERT_TRUE(Pump(*manager, 3));

    // Keyed by path, since the three requests may reach the service in any order.
    std::map<std::string, testsupport::FakeWebService::Request> seen;
    for (auto& request : Service().Requests()) seen[request.path] = request;
    ASSERT_EQ(seen.size(), 3u);
    const auto& get = seen["/get"];
    EXPECT_EQ(get.method, "GET");
    // Header gives an empty string for a header that was not sent, so this checks that it is
    // absent.
    EXPECT_EQ(get.Header("content-type"), "");
    EXPECT_EQ(get.Header("accept"), "application/json");
    EXPECT_EQ(get.Header("charsets"), "utf-8");
    EXPECT_EQ(get.Header("user-agent"), std::string("Gloamreach/") + AppVersion::GetVersion());
    // Searched for rather than compared, because the header may list further encodings.
    EXPECT_NE(get.Header("accept-encoding").find("gzip"), std::string::npos);
    EXPECT_EQ(get.Header("authorization"), "");
    EXPECT_EQ(seen["/json"].method, "POST");
    EXPECT_EQ(seen["/json"].Header("content-type"), "application/json");
    EXPECT_EQ(seen["/json"].Header("authorization"), "Bearer bearer-secret");
    EXPECT_EQ(seen["/json"].body, R"({"a":1})");
    EXPECT_EQ(seen["/form"].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen["/form"].body, "a=1&b=2");
}

TEST_F(CurlRequestManagerTest, HttpErrorsSucceedAndTransportFailuresDoNot) {
    Service().Script(R"({"paths": {"/broken": [{"status": 500, "body": "oops"}],
                                   "/packed": [{"status": 200, "body": "plain text", "gzip": true}]}})");
    LogCapture log;
    auto manager = NewCurlRequestManager(webtest::ServiceOptions());
    manager->Queue(Get("/broken", 1));
    manager->Queue(Get("/packed", 2));
    // Gives a target that fails below HTTP, in contrast to the scripted 500.
    int refused = RefusedPort();
    HttpRequest nobody = Get("", 3);
    nobody.url = "https://127.0.0.1:" + std::to_string(refused) + "/x";
    manager->Queue(nobody);
    ASSERT_TRUE(Pump(*manager, 3));

    std::map<int, webtest::Answer> byTag;
    for (const auto& entry : answers.entries) byTag[entry.tag] = entry.answer;
    // Success means that an HTTP answer arrived, whatever its status. Callers must look at status
    // themselves to tell a 500 from a 200.
    EXPECT_TRUE(byTag[1].succeeded);
    EXPECT_EQ(byTag[1].status, 500);
    EXPECT_EQ(byTag[1].body, "oops");
    EXPECT_EQ(byTag[2].body, "plain text") << "gzip is decoded";
    EXPECT_FALSE(byTag[3].succeeded);
    // No answer arrived, so there is no status to report. The [7] in the log is libcurl's code for
    // a failed connection.
    EXPECT_EQ(byTag[3].status, 0);
    EXPECT_TRUE(log.Contains("CURL ERROR: (127.0.0.1:" + std::to_string(refused) + ") [7]"));
}

// A small gzip answer may unpack to any size: the body is capped after decoding, at the web
// service settings' limit.
TEST_F(CurlRequestManagerTest, AnAnswerOverTheLimitAfterDecodingFailsOnlyItsOwnRequest) {
    // The default limit is 16 MiB, or 16777216 bytes. The test lowers it to 1 MiB below so that
    // the answers stay small.
    EXPECT_EQ(CurlOptions().maxAnswerBytes, 16u * 1024 * 1024);
    EXPECT_EQ(WebServiceSettings().maxAnswerBytes, CurlOptions().maxAnswerBytes);
    // The sizes lie on either side of the limit of 1024 * 1024 = 1048576: one byte more must fail
    // and exactly the limit must pass. A single repeated letter packs to a tiny fraction of that,
    // so a limit on the received bytes would not notice it.
    Service().Script(R"({"paths": {"/huge": [{"status": 200, "body": "a", "repeat": 1048577, "gzip": true}],
                                   "/fits": [{"status": 200, "body": "b", "repeat": 1048576, "gzip": true}]}})");
    LogCapture log;
    CurlOptions options = webtest::ServiceOptions();
    options.maxAnswerBytes = 1024 * 1024;
    auto manager = NewCurlRequestManager(options);
    manager->Queue(Get("/huge", 1));
    ASSERT_TRUE(Pump(*manager, 1, std::chrono::minutes(1)));
    // Queued only after the failure, to show that the same manager goes on serving.
    manager->Queue(Get("/fits", 2));
    ASSERT_TRUE(Pump(*manager, 2, std::chrono::minutes(1)));
    std::map<int, webtest::Answer> byTag;
    for (const auto& entry : answers.entries) byTag[entry.tag] = entry.answer;
    EXPECT_FALSE(byTag[1].succeeded);
    // The part decoded before the limit was hit is not handed to the caller.
    EXPECT_TRUE(byTag[1].body.empty());
    EXPECT_TRUE(log.Contains("CURL ERROR: (login.test") && log.Contains("answer larger than 1048576 bytes"));
    EXPECT_TRUE(byTag[2].succeeded);
    EXPECT_EQ(byTag[2].body.size(), 1048576u);
}

TEST_F(CurlRequestManagerTest, CertificatesOfAnotherAuthorityOrNameAreRefused) {
    auto manager = NewCurlRequestManager(webtest::ServiceOptions());
    HttpRequest foreign = Get("", 1);
    // The foreign port answers with a certificate of an authority the client does not accept.
    foreign.url = Service().Base("login.test", Service().ForeignPort()) + "/x";
    manager->Queue(foreign);
    HttpRequest misnamed = Get("", 2);
    misnamed.url = Service().Base("wrong.example") + "/x";
    misnamed.resolveEntry = "wrong.example:" + std::to_string(Service().Port()) + ":127.0.0.1";
    manager->Queue(misnamed);
    manager->Queue(Get("/fine", 3));
    ASSERT_TRUE(Pump(*manager, 3));
    for (const auto& entry : answers.entries) {
        EXPECT_EQ(entry.answer.succeeded, entry.tag == 3) << entry.tag;
        if (entry.tag != 3) {
            // The handshake fails before any HTTP is exchanged, so there is no status.
            EXPECT_EQ(entry.answer.status, 0);
        }
    }
    // The refused requests must not have been sent at all: their paths would show up here.
    for (const auto& request : Service().Requests()) EXPECT_EQ(request.path, "/fine");
}

TEST_F(CurlRequestManagerTest, StoppingDropsTheUndeliveredAndCountsThem) {
    LogCapture log;
    auto manager = NewCurlRequestManager(webtest::ServiceOptions());
    manager->Queue(Get("/dropped", 1));
    // The answer has to be finished but not delivered, otherwise Restart would have nothing to
    // discard.
    ASSERT_TRUE(PumpUntil([] {}, [&] { return manager->GetUndeliveredCount() == 1; }));
    manager->Restart();
    EXPECT_TRUE(log.Contains("HttpClient2 discarded 1 callbacks."));
    manager->Queue(Get("/after", 2));
    ASSERT_TRUE(Pump(*manager, 1));
    // The first recorded answer is that of the second request, so the dropped callback did not run
    // later either.
    EXPECT_EQ(answers.entries[0].tag, 2);
}

// Set by the test while the manager calls the function below in the background, hence atomic.
std::atomic<int> gFailingPerforms{0};
// Stands in for curl_multi_perform and fails as often as the counter says. With 1, fetch_sub
// returns the old value 1 and the call fails; the counter is then 0 and the next call goes through
// to libcurl. Testing load first keeps the counter from sinking below zero during normal calls.
CURLMcode FailingPerform(CURLM* multi, int* running) {
    if (gFailingPerforms.load() > 0 && gFailingPerforms.fetch_sub(1) > 0) return CURLM_INTERNAL_ERROR;
    return curl_multi_perform(multi, running);
}

TEST_F(CurlRequestManagerTest, AFailedMultiCallFailsTheTransfersUnderWayAndServingGoesOn) {
    // The delay of 1500 ms keeps the transfer open while the failure is set off.
    Service().Script(R"({"paths": {"/slow": [{"status": 200, "body": "late", "delay_ms": 1500}]},
                          "default": {"status": 200, "body": "{}"}})");
    CurlOptions options = webtest::ServiceOptions();
    options.multiPerform = &FailingPerform;
    auto manager = NewCurlRequestManager(options);
    manager->Queue(Get("/slow", 1));
    // Waits until the service has the request, so that the transfer is certain to be under way
    // when the multi call fails.
    ASSERT_TRUE(Service().WaitForRequests(1));
    gFailingPerforms = 1;
    ASSERT_TRUE(Pump(*manager, 1));
    EXPECT_FALSE(answers.entries[0].answer.succeeded);
    EXPECT_EQ(answers.entries[0].answer.status, 0);

    // A new request succeeds on the same manager, so the failure cost only the transfer that was
    // open.
    manager->Queue(Get("/next", 2));
    ASSERT_TRUE(Pump(*manager, 2));
    EXPECT_TRUE(answers.entries[1].answer.succeeded);
    EXPECT_EQ(answers.entries[1].answer.status, 200);
}

TEST_F(CurlRequestManagerTest, TheTraceLeavesOutTheAuthorizationHeader) {
    LogCapture log;
    CurlOptions options = webtest::ServiceOptions();
    options.debugLog = true;
    options.dnsServers = "127.0.0.1";
    auto manager = NewCurlRequestManager(options);
    HttpRequest request = Get("/traced", 1);
    request.bearerToken = "very-secret-token";
    manager->Queue(request);
    // The second request has no token and gives the DNS warning a second occasion to appear.
    manager->Queue(Get("/traced", 2));
    ASSERT_TRUE(Pump(*manager, 2));
    EXPECT_TRUE(answers.entries[0].answer.succeeded) << "custom DNS servers are not supported: requests go on";
    EXPECT_TRUE(log.Contains("[CURL] (1): Send header: -->GET /traced"));
    EXPECT_FALSE(log.Contains("very-secret-token"));
    // The whole header line is left out, not just its value.
    EXPECT_FALSE(log.Contains("Authorization"));
    // At most one warning for two requests. None is accepted as well, since whether custom DNS
    // servers work depends on how libcurl was built.
    EXPECT_LE(log.Count("Custom DNS servers cannot be used"), 1u);
}

}  // namespace
