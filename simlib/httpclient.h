#pragma once
// The web client every web request of the engine goes through. Requests run elsewhere (the
// client's own thread); each one that is not cancelled ends in exactly one call of its
// completion, on whichever thread finished it, possibly before Request returns. Callers that
// must act on a particular thread queue the result themselves.
//
// The process has one client, replaceable (tests install a fake). Until one is installed the
// offline client answers, as a build without web access would: every request fails at once
// with HTTP status 0.
#include <cstdint>
#include <string>

struct HttpRequestParams {
    std::string url;  // scheme included
    std::string body;
    int connectTimeoutSeconds = 5;
    int transferTimeoutSeconds = 5;
    // Passed through to the web client unchanged.
    bool flag = false;
    std::string text;
    std::string extraText;
};

class HttpClient {
public:
    // (response text, success, HTTP status, the user value given to Request)
    using Completion = void (*)(const std::string& response, bool success, int status, uint64_t userValue);

    virtual ~HttpClient() = default;
    // Queues a request; returns its id (at least 0), or -1 when it could not be queued, in which
    // case the completion has already been called with failure.
    virtual int32_t Request(Completion completion, uint64_t userValue, const HttpRequestParams& params) = 0;
    // After this the request's completion is not called (unless it is running already).
    virtual void CancelRequest(int32_t requestId) = 0;
};

// Answers every request at once with failure (empty response, status 0).
class OfflineHttpClient final : public HttpClient {
public:
    int32_t Request(Completion completion, uint64_t userValue, const HttpRequestParams& params) override;
    void CancelRequest(int32_t requestId) override {}
};

// The process's client; never null. SetHttpClient(nullptr) goes back to the offline client.
HttpClient& GetHttpClient();
void SetHttpClient(HttpClient* client);
