/*
 * Hands web requests to the installed runner, or parks them in a list that the next Update fails.
 * The mutex guards the runner pointer, the parked list and its id counter, and is held only for
 * short accesses, not while a runner or a completion is called.
 */
#include "simlib/httpclient.h"

#include <mutex>

HttpClient2* HttpClient::Runner() const {
    std::lock_guard<Mutex> lock(mLock);
    return mClient2;
}

void HttpClient::InstallClient2(HttpClient2* client) {
    std::lock_guard<Mutex> lock(mLock);
    mClient2 = client;
}

HttpClient2* HttpClient::GetClient2() const { return Runner(); }

uint32_t HttpClient::QueueRequest(const HttpRequest& request) {
    if (HttpClient2* runner = Runner()) return runner->Queue(request);
    std::lock_guard<Mutex> lock(mLock);
    const uint32_t id = mNextOfflineId++;
    mOffline.emplace_back(id, request);
    return id;
}

uint32_t HttpClient::Request(HttpCallback callback, void* userData, const std::string& url, const std::string& body,
                             int32_t timeout, uint32_t flags, const std::string& resolveEntry,
                             const std::string& bearerToken) {
    return QueueRequest(MakeHttpRequest(url, body, callback, userData, timeout, (flags & kFormBody) != 0, resolveEntry, bearerToken));
}

void HttpClient::Update() {
    std::vector<std::pair<uint32_t, HttpRequest>> failed;
    {
        std::lock_guard<Mutex> lock(mLock);
        // Swapping the list out lets completions run unlocked: one that queues again without a
        // runner lands in the emptied list and fails at the following Update, not in this loop.
        failed.swap(mOffline);
    }
    for (const auto& [id, request] : failed)
        if (request.callback) request.callback(std::string(), false, 0, request.userData);
    // Requests parked before a runner was installed still fail here first; they are not passed on
    // to it.
    if (HttpClient2* runner = Runner()) runner->Update();
}

bool HttpClient::CancelRequest(uint32_t requestId) {
    {
        std::lock_guard<Mutex> lock(mLock);
        for (auto it = mOffline.begin(); it != mOffline.end(); ++it) {
            if (it->first != requestId) continue;
            mOffline.erase(it);
            return true;
        }
    }
    // Reached when no parked request has the id; without a runner the answer is false.
    HttpClient2* runner = Runner();
    return runner && runner->Cancel(requestId);
}

HttpClient& GetHttpClient() {
    static HttpClient client;
    return client;
}
