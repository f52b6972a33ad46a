#pragma once
// A request runner for tests: records every request and completes one when the test says so, on
// the test's thread, the way the HTTP client's Update delivers completions on the main thread.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "simlib/httpclient.h"
#include "support/test_support.h"

namespace simtest {

class FakeHttpClient : public HttpClient2 {
public:
    struct Sent {
        uint32_t id;
        HttpRequest params;
    };

    FakeHttpClient() { GetHttpClient().InstallClient2(this); }
    ~FakeHttpClient() override { GetHttpClient().InstallClient2(nullptr); }

    uint32_t Queue(const HttpRequest& request) override {
        std::lock_guard<std::mutex> lock(mLock);
        uint32_t id = mNextId++;
        mSent.push_back({id, request});
        mRequests[id] = {request.callback, request.userData};
        return id;
    }
    void Update() override {}
    void Restart() override {}

    bool Cancel(uint32_t requestId) override {
        std::lock_guard<std::mutex> lock(mLock);
        mCancelled.push_back(requestId);
        auto found = mRequests.find(requestId);
        if (found == mRequests.end() || found->second.finished) return false;
        found->second.cancelled = true;
        return true;
    }

    // Completes the request. False when the request is unknown, already finished, or cancelled;
    // evenIfCancelled completes a cancelled one too (a completion that was already on its way).
    bool Finish(uint32_t id, const std::string& response, bool success, int status, bool evenIfCancelled = false) {
        Pending pending;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto found = mRequests.find(id);
            if (found == mRequests.end() || found->second.finished) return false;
            if (found->second.cancelled && !evenIfCancelled) return false;
            found->second.finished = true;
            pending = found->second;
        }
        if (pending.callback) pending.callback(response, success, status, pending.userData);
        return true;
    }

    std::vector<Sent> SentRequests() {
        std::lock_guard<std::mutex> lock(mLock);
        return mSent;
    }
    std::vector<uint32_t> Cancelled() {
        std::lock_guard<std::mutex> lock(mLock);
        return mCancelled;
    }

private:
    struct Pending {
        HttpCallback callback = nullptr;
        void* userData = nullptr;
        bool cancelled = false;
        bool finished = false;
    };
    std::mutex mLock;
    uint32_t mNextId = 1;
    std::vector<Sent> mSent;
    std::map<uint32_t, Pending> mRequests;
    std::vector<uint32_t> mCancelled;
};

using testsupport::JsonEqual;

}  // namespace simtest
