/*
 * Guards one identity with one lock: the getters copy values out under it, and login and logout
 * share one setter, so id and token change together and no reader sees half a login.
 */
#include "networklib/accountclient.h"

#include <mutex>

#include "networklib/store/networkplatform.h"

std::string AccountClient::GetUserID() const {
    std::lock_guard<Mutex> lock(mLock);
    return mUserId.empty() ? NetworkPlatform().GetOfflineUserID() : mUserId;
}

bool AccountClient::IsLoggedIn() const {
    std::lock_guard<Mutex> lock(mLock);
    return !mUserId.empty() && !mToken.empty();
}

std::string AccountClient::GetClientToken() const {
    std::lock_guard<Mutex> lock(mLock);
    return mToken;
}

void AccountClient::SetLoggedIn(const std::string& userId, const std::string& token) {
    std::lock_guard<Mutex> lock(mLock);
    mUserId = userId;
    mToken = token;
}

// Two empty strings are the logged-out state: IsLoggedIn turns false and GetUserID falls back to
// the offline id.
void AccountClient::LogOut() { SetLoggedIn(std::string(), std::string()); }

bool AccountClient::IsDataCollectionEnabled() const {
    std::lock_guard<Mutex> lock(mLock);
    return mDataCollection;
}

bool AccountClient::SetDataCollectionEnabled(bool enabled) {
    std::lock_guard<Mutex> lock(mLock);
    mDataCollection = enabled;
    return true;
}

AccountClient& GetAccountClient() {
    // Built on the first call, once even when threads race for it.
    static AccountClient client;
    return client;
}
