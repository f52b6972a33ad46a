#pragma once
// The account client as the rest of the engine sees it: who the local player is on the web
// services, the token that proves it, and whether the player lets the game collect data.
// Logging in fills the identity; until then the user id is the offline id and there is no token.
#include <string>

#include "systemlib/mutex.h"

class AccountClient {
public:
    static constexpr const char* kOfflineUserId = "OU_OFFLINE";

    // The online user id once logged in, else the offline id.
    std::string GetUserID() const;
    // The local player's own login token; empty while logged out. A secret: never log it.
    std::string GetClientToken() const;
    void SetLoggedIn(const std::string& userId, const std::string& token);
    void LogOut();

    // The player's data-collection choice; on until they turn it off.
    bool IsDataCollectionEnabled() const;
    // Stores the choice; true when it was stored.
    bool SetDataCollectionEnabled(bool enabled);

private:
    mutable Mutex mLock;
    std::string mUserId;
    std::string mToken;
    bool mDataCollection = true;
};

// The process's account client.
AccountClient& GetAccountClient();
