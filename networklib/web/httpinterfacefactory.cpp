/*
 * Maps a service kind to a ready endpoint, built from the web service settings as they are at the
 * call. Curl makes the basic single-request endpoint with its time-outs and base address; Retrying
 * wraps one to repeat failed attempts, and the parallel kinds receive a function that makes such
 * endpoints. The helpers for base addresses settle where the slash goes, so that joining base and
 * path is plain concatenation.
 */
#include "networklib/web/httpinterfacefactory.h"

#include "networklib/web/curlhttpinterface.h"
#include "networklib/web/parallelhttpinterface.h"
#include "networklib/web/retryinghttpinterface.h"
#include "simlib/webservices.h"
#include "util/stringutil.h"

namespace {

// The longest base address the event service's kinds take.
constexpr size_t kMaxEventUrlLength = 999;

// A single-request endpoint whose zero time-outs become the given seconds.
std::unique_ptr<CurlHttpInterface> Curl(int32_t seconds, const std::string& base = std::string()) {
    auto endpoint = std::make_unique<CurlHttpInterface>();
    // Key 2 is the profile an endpoint starts with, so these seconds apply without a call to
    // SetTimeoutProfile.
    endpoint->SetProfileTimeouts(2, seconds, seconds);
    endpoint->SetBaseUrl(base);
    return endpoint;
}

std::unique_ptr<HttpInterface> Retrying(std::unique_ptr<HttpInterface> inner, int32_t retries) {
    return std::make_unique<RetryingHttpInterface>(std::move(inner), retries, true);
}

std::string EventServiceUrl(const WebServiceSettings& settings) {
    std::string url = settings.eventServiceURL;
    ReplaceAll(url, "{environment}", settings.eventEnvironment.empty() ? "prod" : settings.eventEnvironment);
    // Cut after the replacement, which changes the length: a finished address of 1200 characters
    // loses its last 201.
    if (url.size() > kMaxEventUrlLength) url.resize(kMaxEventUrlLength);
    return url;
}

}  // namespace

std::unique_ptr<HttpInterface> CreateHttpInterface(int32_t kind) {
    const WebServiceSettings& settings = GetWebServiceSettings();
    switch (kind) {
        case 0:
            return Curl(60, settings.loginURL);
        case 1:
        case 3:
            return std::make_unique<ParallelHttpInterface>(&CreateItemServerHttpInterface);
        case 2:
            return Retrying(CreateItemServerHttpInterface(), 2);
        case 4:
            // The number counts retries after the first attempt, so 3 allows four attempts in all.
            return Retrying(CreatePlainHttpInterface(), 3);
        case 5:
            return std::make_unique<ParallelHttpInterface>(&CreateLobbyListingsHttpInterface);
        case 6:
        case 7:
            return Curl(80, EventServiceUrl(settings));
        case 8:
            return Retrying(Curl(5), 5);
        case 9:
            return Curl(60, settings.lobbyContentURL + "regioncapabilities-v2.json");
        case 10:
            return Curl(60, "localhost:8081");
        default:
            return Curl(60);
    }
}

std::unique_ptr<HttpInterface> CreateItemServerHttpInterface() {
    // Paths come with their "/": the address ends without one.
    std::string base = GetWebServiceSettings().itemServiceURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // With "host/api//" in the settings the base is "host/api", and the path "/items" gives
    // "host/api/items".
    return Curl(60, base);
}

std::unique_ptr<HttpInterface> CreatePlainHttpInterface() { return Curl(60); }

std::unique_ptr<HttpInterface> CreateLobbyListingsHttpInterface() {
    // File names come bare: the address ends with the "/".
    std::string base = GetWebServiceSettings().lobbyContentURL;
    // "host/files" becomes "host/files/", while an empty address stays empty instead of turning
    // into "/".
    if (!base.empty() && base.back() != '/') base += '/';
    return Curl(60, base);
}

std::unique_ptr<HttpInterface> NewHttpInterface(int32_t kind) { return CreateHttpInterface(kind); }

std::string GetLobbyBaseUrl() {
    std::string url = GetWebServiceSettings().lobbyURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    // Trimmed in a copy, so the settings keep their own spelling.
    return url;
}
