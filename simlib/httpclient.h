#pragma once
// The application's HTTP client: the one door through which every web request of the engine
// goes (the online services' endpoints, the scripts' web queries, the message-of-the-day
// downloads). It forwards to the process's request runner (HttpClient2; the online layer's
// CurlRequestManager, or a test's fake) once the program installs one. Request ids are unsigned
// and start at 1; 0 means no request. Completions run only inside Update, which the frame loop
// calls once per frame on the main thread while no simulation update runs.
//
// Until a runner is installed the client answers as a build without web access would: every
// request completes, at the next Update, with failure and HTTP status 0.
#include <cstdint>
#include <string>
#include <vector>

#include "simlib/httprequest.h"
#include "systemlib/mutex.h"

class HttpClient {
public:
    // Bits of Request's flags word.
    static constexpr uint32_t kFormBody = 1;

    uint32_t QueueRequest(const HttpRequest& request);
    // A request from the defaults with one time-out for the connection and the low-speed abort;
    // flags: kFormBody sends the body form-encoded, other bits are ignored.
    uint32_t Request(HttpCallback callback, void* userData, const std::string& url, const std::string& body,
                     int32_t timeout, uint32_t flags, const std::string& resolveEntry, const std::string& bearerToken);
    // Main thread, once per frame: runs the completions of the requests finished since the last call.
    void Update();
    // True when the request was still waiting or running; its completion will not run.
    bool CancelRequest(uint32_t requestId);

    // The runner that carries the requests (not owned); null goes back to failing every request.
    void InstallClient2(HttpClient2* client);
    HttpClient2* GetClient2() const;

private:
    HttpClient2* Runner() const;

    mutable Mutex mLock;
    HttpClient2* mClient2 = nullptr;
    // Without a runner: requests that fail at the next Update.
    std::vector<std::pair<uint32_t, HttpRequest>> mOffline;
    uint32_t mNextOfflineId = 1;
};

// The process's client; never null.
HttpClient& GetHttpClient();
