#pragma once
// An endpoint that lets any number of requests be in flight: each Send hands the current
// request to an inner endpoint of its own (made by the factory) and starts a new one.
#include <functional>
#include <memory>
#include <vector>

#include "networklib/web/httpinterface.h"

class ParallelHttpInterface : public HttpInterface {
public:
    using Factory = std::function<std::unique_ptr<HttpInterface>()>;

    explicit ParallelHttpInterface(Factory factory);
    // Deleting the inner endpoints cancels their requests.
    ~ParallelHttpInterface() override = default;
    ParallelHttpInterface(const ParallelHttpInterface&) = delete;
    ParallelHttpInterface& operator=(const ParallelHttpInterface&) = delete;

    void SetRequest(const HttpRequest& request) override;
    void SetBody(std::string body) override { mCurrent->inner->SetBody(std::move(body)); }
    void SetTimeouts(int32_t connect, int32_t lowSpeed) override { mCurrent->inner->SetTimeouts(connect, lowSpeed); }
    void SetTimeoutProfile(int32_t key) override { mCurrent->inner->SetTimeoutProfile(key); }
    void SetFormEncoded() override { mCurrent->inner->SetFormEncoded(); }
    void SetResolveEntry(std::string entry) override { mCurrent->inner->SetResolveEntry(std::move(entry)); }
    void SetSharedDnsCache(bool shared) override { mCurrent->inner->SetSharedDnsCache(shared); }
    void Send() override;
    // Requests in flight are not cancelled.
    void Cancel() override {}
    bool HasPending() const override { return !mInFlight.empty(); }

private:
    struct Slot {
        HttpRequest request;  // as the caller gave it: its completion and user data
        std::unique_ptr<HttpInterface> inner;
        ParallelHttpInterface* owner = nullptr;
    };
    std::unique_ptr<Slot> NewSlot();
    static void OnSlotDone(const std::string& body, bool succeeded, int32_t status, void* slot);

    Factory mFactory;
    std::unique_ptr<Slot> mCurrent;
    std::vector<std::unique_ptr<Slot>> mInFlight;
};
