#pragma once
// One web request as every part of the engine describes it, and the interface that runs such
// requests (the request manager of the online layer; tests install fakes). A request's
// completion is called once, on the main thread, during the client's Update, unless the request
// was cancelled first.
#include <cstdint>
#include <string>

// (response body, valid during the call only; transfer completed without a transport error, also
// for an HTTP error status; HTTP status, 0 when no answer came; the request's user data)
using HttpCallback = void (*)(const std::string& body, bool succeeded, int32_t status, void* userData);

struct HttpRequest {
    std::string url;  // scheme included
    // "host:port:address": pins a host name to an address for this request; empty for none.
    std::string resolveEntry;
    // Empty: a GET; otherwise a POST of this body.
    std::string body;
    HttpCallback callback = nullptr;
    // Seconds; 0 lets an endpoint fill it from its time-out profile, and 0 left at the end means
    // libcurl's own connect time-out and no low-speed abort.
    int32_t connectTimeout = 0;
    // Seconds below 5 bytes per second after which the transfer is aborted.
    int32_t lowSpeedTime = 0;
    // Seconds the whole transfer may take; 0 for no bound.
    int32_t totalTimeout = 0;
    void* userData = nullptr;
    // The body is form-encoded rather than JSON.
    bool form = false;
    // False gives the request a DNS cache of its own.
    bool sharedDnsCache = true;
    // Sent as "Authorization: Bearer " + token when not empty. A secret: never logged.
    std::string bearerToken;
    // A failed transfer's line ("CURL ERROR: ...") is not logged by the client but handed to the
    // completion as its body, for the caller to write among its own lines.
    bool failureLineToCaller = false;
};

// A request from the defaults with one time-out for both the connection and the low-speed abort.
HttpRequest MakeHttpRequest(const std::string& url, const std::string& body, HttpCallback callback, void* userData,
                            int32_t timeout, bool form, const std::string& resolveEntry,
                            const std::string& bearerToken);

class HttpClient2 {
public:
    virtual ~HttpClient2() = default;
    // Copies and schedules the request; ids start at 1 and grow by one per call.
    virtual uint32_t Queue(const HttpRequest& request) = 0;
    // Main thread, once per frame: calls the completions of the requests finished since the last call.
    virtual void Update() = 0;
    // True when the id was still waiting or running; its completion will not be called.
    virtual bool Cancel(uint32_t requestId) = 0;
    // Stops the worker (dropping every request without a completion) and starts it again.
    virtual void Restart() = 0;

    // MakeHttpRequest, queued on the client.
    static uint32_t Request(HttpClient2& client, const std::string& url, const std::string& body, HttpCallback callback,
                            void* userData, int32_t timeout, bool form, const std::string& resolveEntry,
                            const std::string& bearerToken);
};
