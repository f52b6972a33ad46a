/*
 * Builds the current request of an endpoint: Prepare makes a default one, and SetRequest adds the
 * base address and the chosen profile's time-outs.
 */
#include "networklib/web/httpinterface.h"

void HttpInterface::Prepare(const std::string& url, HttpCallback callback, void* userData) {
    HttpRequest request;
    request.url = url;
    request.callback = callback;
    request.userData = userData;
    SetRequest(request);
}

void CurlHttpInterfaceBase::SetRequest(const HttpRequest& request) {
    if (HasPending()) Cancel();
    mRequest = request;
    if (!mBaseUrl.empty()) mRequest.url = mBaseUrl + request.url;
    if (mRequest.connectTimeout != 0 && mRequest.lowSpeedTime != 0) return;
    auto profile = mProfiles.find(mProfileKey);
    if (profile == mProfiles.end()) return;
    // Each zero is filled separately: with a profile of 60 and 60, a request giving 10 and 0 ends
    // with 10 and 60.
    if (mRequest.connectTimeout == 0) mRequest.connectTimeout = profile->second.first;
    if (mRequest.lowSpeedTime == 0) mRequest.lowSpeedTime = profile->second.second;
}

// Changes the current request only, and a zero given here is not filled from the profile.
void CurlHttpInterfaceBase::SetTimeouts(int32_t connect, int32_t lowSpeed) {
    mRequest.connectTimeout = connect;
    mRequest.lowSpeedTime = lowSpeed;
}

void CurlHttpInterfaceBase::SetProfileTimeouts(int32_t key, int32_t connect, int32_t lowSpeed) {
    mProfiles[key] = {connect, lowSpeed};
}
