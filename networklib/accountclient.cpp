#include "networklib/accountclient.h"

#include <mutex>

std::string AccountClient::GetUserID() const {
    std::lock_guard<Mutex> lock(mLock);
    return mUserId.empty() ? std::string(kOfflineUserId) : mUserId;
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
    static AccountClient client;
    return client;
}
