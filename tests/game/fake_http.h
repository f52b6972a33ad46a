#pragma once
// A web client for tests: records every request and completes one when the test says so, on
// a thread of its own, the way the real client finishes transfers on its worker thread.
#include <jansson.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simlib/httpclient.h"

namespace simtest {

class FakeHttpClient : public HttpClient {
public:
    struct Sent {
        int32_t id;
        HttpRequestParams params;
    };

    FakeHttpClient() { SetHttpClient(this); }
    ~FakeHttpClient() override { SetHttpClient(nullptr); }

    int32_t Request(Completion completion, uint64_t userValue, const HttpRequestParams& params) override {
        std::lock_guard<std::mutex> lock(mLock);
        int32_t id = mNextId++;
        mSent.push_back({id, params});
        mRequests[id] = {completion, userValue};
        return id;
    }

    void CancelRequest(int32_t requestId) override {
        std::lock_guard<std::mutex> lock(mLock);
        auto found = mRequests.find(requestId);
        if (found != mRequests.end()) found->second.cancelled = true;
        mCancelled.push_back(requestId);
    }

    // Finishes the request on another thread and waits for that thread. False when the request
    // is unknown, already finished, or cancelled; evenIfCancelled finishes a cancelled one too
    // (a transfer that ended while it was being cancelled).
    bool Finish(int32_t id, const std::string& response, bool success, int status, bool evenIfCancelled = false) {
        Pending pending;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto found = mRequests.find(id);
            if (found == mRequests.end() || found->second.finished) return false;
            if (found->second.cancelled && !evenIfCancelled) return false;
            found->second.finished = true;
            pending = found->second;
        }
        std::thread worker([&] { pending.completion(response, success, status, pending.userValue); });
        worker.join();
        return true;
    }

    std::vector<Sent> SentRequests() {
        std::lock_guard<std::mutex> lock(mLock);
        return mSent;
    }
    std::vector<int32_t> Cancelled() {
        std::lock_guard<std::mutex> lock(mLock);
        return mCancelled;
    }

private:
    struct Pending {
        Completion completion = nullptr;
        uint64_t userValue = 0;
        bool cancelled = false;
        bool finished = false;
    };
    std::mutex mLock;
    int32_t mNextId = 1;
    std::vector<Sent> mSent;
    std::map<int32_t, Pending> mRequests;
    std::vector<int32_t> mCancelled;
};

// Whether two JSON texts hold the same value (object key order aside); a text that does not
// parse equals nothing.
inline bool JsonEqual(const std::string& a, const std::string& b) {
    json_t* left = json_loads(a.c_str(), JSON_DECODE_ANY, nullptr);
    json_t* right = json_loads(b.c_str(), JSON_DECODE_ANY, nullptr);
    bool equal = left && right && json_equal(left, right);
    json_decref(left);
    json_decref(right);
    return equal;
}

}  // namespace simtest
