#pragma once
// An endpoint that repeats a failed request (a transport failure, or a status other than 200
// when that is required) up to a number of times, each new attempt queued at once from the
// completion of the last; the caller's completion sees only the final answer.
#include <memory>

#include "networklib/web/httpinterface.h"

class RetryingHttpInterface : public CurlHttpInterfaceBase {
public:
    RetryingHttpInterface(std::unique_ptr<HttpInterface> inner, int32_t retries, bool requireStatus200);
    ~RetryingHttpInterface() override { Cancel(); }
    RetryingHttpInterface(const RetryingHttpInterface&) = delete;
    RetryingHttpInterface& operator=(const RetryingHttpInterface&) = delete;

    void Send() override;
    void Cancel() override;
    bool HasPending() const override { return mInner->HasPending(); }

    HttpInterface& GetInner() { return *mInner; }

private:
    void Attempt();
    static void OnAttempt(const std::string& body, bool succeeded, int32_t status, void* self);

    std::unique_ptr<HttpInterface> mInner;
    int32_t mRetries;
    int32_t mRemaining = 0;
    bool mRequireStatus200;
};
