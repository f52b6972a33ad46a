/*
 * Fills a request from the short argument list, so that HttpClient and the static helper of
 * HttpClient2 build it alike.
 */
#include "simlib/httprequest.h"

HttpRequest MakeHttpRequest(const std::string& url, const std::string& body, HttpCallback callback, void* userData,
                            int32_t timeout, bool form, const std::string& resolveEntry,
                            const std::string& bearerToken) {
    HttpRequest request;
    request.url = url;
    request.body = body;
    request.callback = callback;
    request.userData = userData;
    request.connectTimeout = timeout;
    // With timeout 30, connecting may take 30 seconds and a transfer too slow for 30 seconds is
    // aborted; totalTimeout stays 0, so a steady one may run longer.
    request.lowSpeedTime = timeout;
    request.form = form;
    request.resolveEntry = resolveEntry;
    request.bearerToken = bearerToken;
    return request;
}

uint32_t HttpClient2::Request(HttpClient2& client, const std::string& url, const std::string& body,
                              HttpCallback callback, void* userData, int32_t timeout, bool form,
                              const std::string& resolveEntry, const std::string& bearerToken) {
    return client.Queue(MakeHttpRequest(url, body, callback, userData, timeout, form, resolveEntry, bearerToken));
}
