/*
 * Runs HTTP interfaces against the fixture's fake web service and checks the address, the
 * time-outs and the number of sends that result. The tests fill a request with SetRequest or
 * Prepare, call Send, and pump until the shared AnswerLog holds the expected number of answers.
 * What was set is read back from the curl base class, and what really left is read from the
 * requests the service recorded.
 */
#include "networklib/web/httpinterface.h"

#include <gtest/gtest.h>

#include "networklib/web/curlhttpinterface.h"
#include "networklib/web/httpinterfacefactory.h"
#include "support/test_support.h"
#include "../web_fixture.h"

using testsupport::LogCapture;
using webtest::AnswerLog;
using webtest::Service;

namespace {

class HttpInterfaceTest : public webtest::WebServicesTest {
protected:
    // Callbacks write here through the userData that Tag supplies. The endpoints are locals of the
    // tests, so they are gone before this log is.
    AnswerLog answers;
};

TEST_F(HttpInterfaceTest, TheBaseAddressLeadsAndTheProfileFillsZeroTimeOuts) {
    auto endpoint = NewHttpInterface(0);
    auto* curl = dynamic_cast<CurlHttpInterfaceBase*>(endpoint.get());
    ASSERT_NE(curl, nullptr);
    HttpRequest request;
    request.url = "/login/Probe";
    // Only one of the two time-outs is given, so a single request shows both rules: the 10 stays
    // as set, while the low-speed time is filled in with 60.
    request.connectTimeout = 10;
    request.callback = &AnswerLog::Callback;
    request.userData = answers.Tag(1);
    endpoint->SetRequest(request);
    EXPECT_EQ(curl->GetRequest().url, Service().Base("login.test") + "/login/Probe");
    EXPECT_EQ(curl->GetRequest().connectTimeout, 10);
    EXPECT_EQ(curl->GetRequest().lowSpeedTime, 60);
    endpoint->Send();
    ASSERT_TRUE(Pump([&] { return answers.entries.size() == 1; }));
    ASSERT_EQ(Service().Requests().size(), 1u);
    EXPECT_EQ(Service().Requests()[0].path, "/login/Probe");
    EXPECT_NE(Service().Requests()[0].host.find("login.test"), std::string::npos);

    // Prepare builds a new request without time-outs, so the 10 set earlier is not carried over,
    // and with this profile nothing replaces the zeros.
    endpoint->SetTimeoutProfile(0);
    endpoint->Prepare("/x", nullptr, nullptr);
    EXPECT_EQ(curl->GetRequest().connectTimeout, 0) << "profile 0 does not exist";
    EXPECT_EQ(curl->GetRequest().lowSpeedTime, 0);
    auto events = NewHttpInterface(7);
    events->Prepare("/e", nullptr, nullptr);
    // Kind 7 has a profile of its own: 80 here, against the 60 that kind 0 filled in above.
    EXPECT_EQ(dynamic_cast<CurlHttpInterfaceBase*>(events.get())->GetRequest().lowSpeedTime, 80);
}

TEST_F(HttpInterfaceTest, ASecondSendCancelsTheFirst) {
    auto endpoint = NewHttpInterface(0);
    endpoint->Prepare("/first", &AnswerLog::Callback, answers.Tag(1));
    endpoint->Send();
    // There is no Pump between the two sends, so the first request is still pending when the
    // second replaces it.
    endpoint->Prepare("/second", &AnswerLog::Callback, answers.Tag(2));
    endpoint->Send();
    EXPECT_TRUE(endpoint->HasPending());
    ASSERT_TRUE(Pump([&] { return answers.entries.size() == 1; }));
    // The extra 100 ms gives a late answer to the first request time to show up. Without it, a
    // count of one could merely mean that the check came too early.
    PumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(answers.entries.size(), 1u);
    EXPECT_EQ(answers.entries[0].tag, 2);
    EXPECT_FALSE(endpoint->HasPending());
}

TEST_F(HttpInterfaceTest, AParallelEndpointRunsEveryRequest) {
    auto endpoint = NewHttpInterface(5);
    endpoint->Prepare("US-Steam.json.gz", &AnswerLog::Callback, answers.Tag(1));
    endpoint->Send();
    endpoint->Prepare("EU-Steam.json.gz", &AnswerLog::Callback, answers.Tag(2));
    endpoint->Send();
    EXPECT_TRUE(endpoint->HasPending());
    ASSERT_TRUE(Pump([&] {
        // The check sits inside the pump condition because only there can the moment between the
        // two answers be seen. If both arrive in one step it is skipped, so it must not be turned
        // into a requirement.
        if (answers.entries.size() == 1) { EXPECT_TRUE(endpoint->HasPending()); }
        return answers.entries.size() == 2;
    }));
    EXPECT_FALSE(endpoint->HasPending());
    for (const auto& request : Service().Requests()) EXPECT_NE(request.host.find("content.test"), std::string::npos);
}

TEST_F(HttpInterfaceTest, TheFactoriesMakeFreshInterfacesWithTheirAddressAndProfile) {
    using Factory = std::unique_ptr<HttpInterface> (*)();
    const struct {
        Factory make;
        const char* url;
        std::string expected;
    } cases[] = {
        {&CreateItemServerHttpInterface, "/iap/GLR/PurchaseCreate", Service().Base("items.test") + "/iap/GLR/PurchaseCreate"},
        {&CreatePlainHttpInterface, "https://lobby.test/lobby/read", "https://lobby.test/lobby/read"},
        {&CreateLobbyListingsHttpInterface, "EU-Steam.json.gz", Service().Base("content.test") + "/EU-Steam.json.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto first = c.make();
        // A change on one interface stays there.
        dynamic_cast<CurlHttpInterfaceBase&>(*first).SetProfileTimeouts(2, 5, 5);
        // Made while the first interface, with its time-outs changed to 5, still exists. Reading
        // 60 and 60 below shows that the change did not reach it.
        auto fresh = c.make();
        HttpRequest request;
        request.url = c.url;
        fresh->SetRequest(request);
        const HttpRequest& set = dynamic_cast<CurlHttpInterfaceBase&>(*fresh).GetRequest();
        // The plain interface leaves an absolute address as it is. The listings one puts its base
        // in front and adds the slash that "EU-Steam.json.gz" lacks.
        EXPECT_EQ(set.url, c.expected);
        EXPECT_EQ(set.connectTimeout, 60);
        EXPECT_EQ(set.lowSpeedTime, 60);
    }

    // Kinds 1 and 3 run each request on such an interface, at the item service.
    std::vector<std::unique_ptr<HttpInterface>> endpoints;
    for (int kind : {1, 3}) {
        // The vector keeps both interfaces alive until their answers are in; a local inside the
        // loop would be destroyed with its request still out.
        endpoints.push_back(NewHttpInterface(kind));
        endpoints.back()->Prepare("/iap/GLR/PurchaseCreate", &AnswerLog::Callback, answers.Tag(kind));
        endpoints.back()->Send();
    }
    ASSERT_TRUE(Pump([&] { return answers.entries.size() == 2; }));
    for (const auto& request : Service().Requests()) {
        EXPECT_EQ(request.path, "/iap/GLR/PurchaseCreate");
        EXPECT_NE(request.host.find("items.test"), std::string::npos);
    }
}

TEST_F(HttpInterfaceTest, ARetryingEndpointRepeatsFailuresAndDeliversTheLastAnswer) {
    // Answers listed for a path are served in order and the last one repeats, so the single entry
    // for the broken path serves every try.
    Service().Script(R"({"paths": {
        "/items/retry": [{"status": 500, "body": "a"}, {"status": 500, "body": "b"}, {"status": 200, "body": "c"}],
        "/items/broken": [{"status": 500, "body": "x"}]}})");
    LogCapture log;
    auto endpoint = NewHttpInterface(2);
    endpoint->Prepare("/items/retry", &AnswerLog::Callback, answers.Tag(1));
    endpoint->Send();
    ASSERT_TRUE(Pump([&] { return answers.entries.size() == 1; }));
    EXPECT_EQ(answers.entries[0].answer.status, 200);
    EXPECT_EQ(answers.entries[0].answer.body, "c");
    auto texts = log.Texts();
    // The number in the text is the count of retries left: "a" logs 1, "b" logs 0, and "c" is
    // delivered. Searching for the second line from the first one on also proves their order.
    auto first = std::find(texts.begin(), texts.end(), "[Http] Curl call failed, retrying (1)...");
    ASSERT_NE(first, texts.end());
    EXPECT_NE(std::find(first, texts.end(), "[Http] Curl call failed, retrying (0)..."), texts.end());

    endpoint->Prepare("/items/broken", &AnswerLog::Callback, answers.Tag(2));
    endpoint->Send();
    ASSERT_TRUE(Pump([&] { return answers.entries.size() == 2; }));
    // An answer with status 500 still counts as succeeded once the retries are used up, so callers
    // have to look at the status as well.
    EXPECT_TRUE(answers.entries[1].answer.succeeded);
    EXPECT_EQ(answers.entries[1].answer.status, 500);
    size_t broken = 0;
    for (const auto& request : Service().Requests()) broken += request.path == "/items/broken";
    // One first try and two retries make three requests.
    EXPECT_EQ(broken, 3u);
}

}  // namespace
