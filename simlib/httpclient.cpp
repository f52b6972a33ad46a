#include "simlib/httpclient.h"

#include <atomic>

namespace {
OfflineHttpClient gOfflineClient;
std::atomic<HttpClient*> gClient{nullptr};
}  // namespace

int32_t OfflineHttpClient::Request(Completion completion, uint64_t userValue, const HttpRequestParams&) {
    if (completion) completion(std::string(), false, 0, userValue);
    return -1;
}

HttpClient& GetHttpClient() {
    HttpClient* client = gClient.load(std::memory_order_acquire);
    return client ? *client : gOfflineClient;
}

void SetHttpClient(HttpClient* client) { gClient.store(client, std::memory_order_release); }
