#pragma once
// One request the web worker has taken: its libcurl easy handle with everything configured, the
// bytes received and the outcome. Only the worker touches the handles; the flags and results are
// guarded by the manager's table lock.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "networklib/web/curlrequestmanager.h"

struct CurlActiveRequest {
    static constexpr size_t kErrorTextSize = 256;

    uint32_t id = 0;
    HttpRequest request;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    CURLSH* dnsShare = nullptr;
    bool inMulti = false;
    bool done = false;
    bool cancelled = false;
    bool delivered = false;
    std::string body;
    // The most the body may hold after decoding (gzip included); a larger one fails the request.
    size_t maxBodyBytes = WebServiceSettings::kDefaultMaxAnswerBytes;
    bool bodyTooLarge = false;
    int32_t status = 0;
    bool succeeded = false;
    char errorText[kErrorTextSize] = {};

    CurlActiveRequest(uint32_t requestId, const HttpRequest& queued) : id(requestId), request(queued) {}
    ~CurlActiveRequest();
    CurlActiveRequest(const CurlActiveRequest&) = delete;
    CurlActiveRequest& operator=(const CurlActiveRequest&) = delete;

    // Makes and configures the easy handle and adds it to the multi handle. False when libcurl
    // refused: the request is then finished as a failed transfer.
    bool Begin(CURLM* multiHandle, const CurlOptions& options);
    // Takes the handle out of the multi handle (it stays configured).
    void Detach();
    // Records a failure that happened outside libcurl's transfer.
    void Fail(const char* reason);
};

// The host part of a URL: after the first "//" (or from the start) up to the next "/".
std::string UrlHost(const std::string& url);
// The text of a header block as the trace shows it: the Authorization line left out.
std::string HeadersForTrace(const char* data, size_t size);
