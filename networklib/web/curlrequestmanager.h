#pragma once
// The one runner of web requests: libcurl's multi interface driven by a single worker thread
// ("VIZaraze"). Requests are queued on the main thread, run on the worker, and come back as
// completions that Update calls on the main thread in ascending request id order, with no lock
// held. The manager never retries or reads answers: it reports whether the transfer completed,
// the HTTP status, the body and libcurl's error text.
//
// Transfers verify the server's certificate chain and host name and speak TLS 1.2 or later.
// When a call of the multi interface itself fails, the transfers under way fail (delivered
// with succeeded false and status 0), the multi handle is made anew and the worker goes on.
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simlib/httprequest.h"
#include "simlib/webservices.h"

struct CurlOptions {
    // Certificate authorities trusted for HTTPS; empty uses the system's store.
    std::string caFile;
    // "host:port:address" entries that pin host names for every request.
    std::vector<std::string> resolve;
    // The network settings' DNS servers; empty for the system's resolver.
    std::string dnsServers;
    // The most an answer's body may hold after decoding (the web service settings' value).
    size_t maxAnswerBytes = WebServiceSettings::kDefaultMaxAnswerBytes;
    // Logs libcurl's trace of every request ("-curl_debug_log"); the Authorization header never appears.
    bool debugLog = false;
    // The multi interface's perform step; tests replace it to make it fail.
    CURLMcode (*multiPerform)(CURLM* multi, int* running) = &curl_multi_perform;
};

class CurlRequestManager final : public HttpClient2 {
public:
    // The worker is not running yet: Start it (NewCurlRequestManager does).
    explicit CurlRequestManager(CurlOptions options);
    // Stops and joins the worker; requests still waiting get no completion.
    ~CurlRequestManager() override;
    CurlRequestManager(const CurlRequestManager&) = delete;
    CurlRequestManager& operator=(const CurlRequestManager&) = delete;

    void Start();
    uint32_t Queue(const HttpRequest& request) override;
    void Update() override;
    bool Cancel(uint32_t requestId) override;
    void Restart() override;

    // Finished requests whose completions wait for the next Update.
    size_t GetUndeliveredCount() const;

    class ClientThread;

private:
    std::unique_ptr<ClientThread> mThread;
};

// A started manager, as the application's HTTP client holds it.
std::unique_ptr<CurlRequestManager> NewCurlRequestManager(CurlOptions options);
