#pragma once
// A web-service endpoint as its clients hold it: one current request that the caller fills
// (Prepare, then the setters) and sends through the application's HTTP client. The concrete
// kinds add a base address, time-out profiles, retries or several requests in flight;
// NewHttpInterface decides which combination each service kind gets.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "simlib/httprequest.h"

class HttpInterface {
public:
    virtual ~HttpInterface() = default;
    virtual void SetRequest(const HttpRequest& request) = 0;
    virtual void SetBody(std::string body) = 0;
    virtual void SetTimeouts(int32_t connect, int32_t lowSpeed) = 0;
    // Applies from the next SetRequest on.
    virtual void SetTimeoutProfile(int32_t key) = 0;
    virtual void SetFormEncoded() = 0;
    virtual void SetResolveEntry(std::string entry) = 0;
    virtual void SetSharedDnsCache(bool shared) = 0;
    virtual void Send() = 0;
    virtual void Cancel() = 0;
    virtual bool HasPending() const = 0;

    // A default request with the url, the callback and its user data, made current.
    void Prepare(const std::string& url, HttpCallback callback, void* userData);
};

// The request, base address and time-out profiles that the single-request kinds share.
class CurlHttpInterfaceBase : public HttpInterface {
public:
    // Cancels what is in flight, takes the request, puts the base address before its url and
    // fills its zero time-outs from the current profile (when that profile exists).
    void SetRequest(const HttpRequest& request) override;
    void SetBody(std::string body) override { mRequest.body = std::move(body); }
    void SetTimeouts(int32_t connect, int32_t lowSpeed) override;
    void SetTimeoutProfile(int32_t key) override { mProfileKey = key; }
    void SetFormEncoded() override { mRequest.form = true; }
    void SetResolveEntry(std::string entry) override { mRequest.resolveEntry = std::move(entry); }
    void SetSharedDnsCache(bool shared) override { mRequest.sharedDnsCache = shared; }

    void SetBaseUrl(const std::string& base) { mBaseUrl = base; }
    const std::string& GetBaseUrl() const { return mBaseUrl; }
    // Stores or replaces the profile (connect time-out, low-speed time) under the key.
    void SetProfileTimeouts(int32_t key, int32_t connect, int32_t lowSpeed);
    const HttpRequest& GetRequest() const { return mRequest; }

protected:
    HttpRequest mRequest;

private:
    std::string mBaseUrl;
    int32_t mProfileKey = 2;
    std::map<int32_t, std::pair<int32_t, int32_t>> mProfiles;
};
