/*
 * Sends a copy of the caller's request through the inner endpoint, with OnAttempt in place of the
 * caller's completion, and repeats it from there until it succeeds or no retries are left.
 * mRequest keeps the caller's completion and user data for the final answer.
 */
#include "networklib/web/retryinghttpinterface.h"

#include "systemlib/logger.h"

RetryingHttpInterface::RetryingHttpInterface(std::unique_ptr<HttpInterface> inner, int32_t retries,
                                             bool requireStatus200)
    : mInner(std::move(inner)), mRetries(retries), mRequireStatus200(requireStatus200) {}

void RetryingHttpInterface::Send() {
    mRemaining = mRetries;
    Attempt();
}

void RetryingHttpInterface::Cancel() {
    if (mInner->HasPending()) mInner->Cancel();
}

void RetryingHttpInterface::Attempt() {
    HttpRequest attempt = mRequest;
    attempt.callback = &RetryingHttpInterface::OnAttempt;
    attempt.userData = this;
    mInner->SetRequest(attempt);
    mInner->Send();
}

void RetryingHttpInterface::OnAttempt(const std::string& body, bool succeeded, int32_t status, void* self) {
    auto* endpoint = static_cast<RetryingHttpInterface*>(self);
    // With mRetries at 2, a request that keeps failing is sent three times: mRemaining goes 2, 1,
    // 0, and the third failure goes to the caller.
    const bool failed = !succeeded || (endpoint->mRequireStatus200 && status != 200);
    if (failed && endpoint->mRemaining > 0) {
        --endpoint->mRemaining;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Http] Curl call failed, retrying (%d)...", endpoint->mRemaining);
        endpoint->Attempt();
        return;
    }
    HttpCallback callback = endpoint->mRequest.callback;
    void* userData = endpoint->mRequest.userData;
    if (callback) callback(body, succeeded, status, userData);
}
