#pragma once
// The fake web service shared by the web suites (started once per test program) and helpers to
// pump a request manager until its completions arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "networklib/web/accountclient.h"
#include "networklib/web/curlrequestmanager.h"
#include "simlib/httpclient.h"
#include "simlib/webservices.h"
#include "support/fake_web_service.h"
#include "support/test_support.h"

namespace webtest {

inline testsupport::FakeWebService& Service() {
    static testsupport::FakeWebService service;
    static bool started = [] {
        bool ok = service.Start();
        if (!ok) ADD_FAILURE() << "the fake web service did not start";
        return ok;
    }();
    (void)started;
    return service;
}

inline CurlOptions ServiceOptions() {
    CurlOptions options;
    options.caFile = Service().CaFile();
    options.resolve = Service().ResolveList();
    return options;
}

// Calls update until the condition holds; false after ten seconds.
inline bool PumpUntil(const std::function<void()>& update, const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What one completion brought.
struct Answer {
    std::string body;
    bool succeeded = false;
    int32_t status = -1;
};

// Collects completions in arrival order; the user data of each request is its tag's address.
struct AnswerLog {
    struct Entry {
        int tag;
        Answer answer;
    };
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<std::pair<AnswerLog*, int>>> tags;

    void* Tag(int tag) {
        tags.push_back(std::make_unique<std::pair<AnswerLog*, int>>(this, tag));
        return tags.back().get();
    }
    static void Callback(const std::string& body, bool succeeded, int32_t status, void* user) {
        auto* tag = static_cast<std::pair<AnswerLog*, int>*>(user);
        tag->first->entries.push_back({tag->second, {body, succeeded, status}});
    }
};

}  // namespace webtest

namespace webtest {

// The web services point at the fake and the application's HTTP client runs on a real request
// manager for the length of a test (from before the derived fixture's members are made until
// after they are gone).
class WebServicesTest : public ::testing::Test {
protected:
    WebServicesTest() {
        Service().ClearRequests();
        Service().Script(R"({"default": {"status": 200, "body": "{}"}})");
        mSaved = GetWebServiceSettings();
        WebServiceSettings& settings = GetWebServiceSettings();
        settings.loginURL = Service().Base("login.test");
        settings.lobbyURL = Service().Base("lobby.test");
        settings.lobbyContentURL = Service().Base("content.test") + "/";
        settings.itemServiceURL = Service().Base("items.test");
        mManager = NewCurlRequestManager(ServiceOptions());
        GetHttpClient().InstallClient2(mManager.get());
        // The process's account keeps the login address it was made with, maybe by a test
        // before this one: it talks to the fake from here on, and to the saved address after.
        GetAccountClient().RemakeCommunication();
    }
    ~WebServicesTest() override {
        GetHttpClient().InstallClient2(nullptr);
        mManager.reset();
        GetWebServiceSettings() = mSaved;
        GetAccountClient().RemakeCommunication();
    }

    // Runs the HTTP client's Update until the condition holds; false after ten seconds.
    bool Pump(const std::function<bool()>& condition) {
        return PumpUntil([] { GetHttpClient().Update(); }, condition);
    }
    // Runs Update for a while, for completions that must not come.
    void PumpFor(std::chrono::milliseconds span) {
        PumpUntil([] { GetHttpClient().Update(); }, [] { return false; }, span);
    }

    std::unique_ptr<CurlRequestManager> mManager;
    WebServiceSettings mSaved;
};

}  // namespace webtest

namespace webtest {

using testsupport::JsonEqual;

// The member names of a JSON object text, sorted.
inline std::vector<std::string> JsonKeys(const std::string& text) {
    std::vector<std::string> keys;
    json_t* object = json_loads(text.c_str(), 0, nullptr);
    const char* key;
    json_t* value;
    json_object_foreach(object, key, value) keys.push_back(key);
    json_decref(object);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace webtest
