/*
 * Queues a copy of the current request whose callback is Forward and whose user data is the
 * endpoint; Forward then hands the outcome to the callback kept in mRequest.
 */
#include "networklib/web/curlhttpinterface.h"

#include "simlib/httpclient.h"

void CurlHttpInterface::Send() {
    if (HasPending()) Cancel();
    HttpRequest request = mRequest;
    request.callback = &CurlHttpInterface::Forward;
    request.userData = this;
    mPending = true;
    mRequestId = GetHttpClient().QueueRequest(request);
}

void CurlHttpInterface::Cancel() {
    if (mPending) GetHttpClient().CancelRequest(mRequestId);
    mPending = false;
    mRequestId = 0;
}

void CurlHttpInterface::Forward(const std::string& body, bool succeeded, int32_t status, void* self) {
    auto* endpoint = static_cast<CurlHttpInterface*>(self);
    // Cleared before the callback runs, so that a Send from inside it has no finished request to
    // cancel.
    endpoint->mPending = false;
    endpoint->mRequestId = 0;
    HttpCallback callback = endpoint->mRequest.callback;
    void* userData = endpoint->mRequest.userData;
    if (callback) callback(body, succeeded, status, userData);
}
