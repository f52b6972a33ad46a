#pragma once
// The account client as the rest of the engine sees it: who the local player is on the web
// services, the token that proves it, and whether the player lets the game collect data.
// Logging in fills the identity; until then the user id is the offline id ("OU_" and the store
// user's id) and there is no token.
#include <string>

#include "simlib/accountservice.h"
#include "systemlib/mutex.h"

class AccountClient : public AccountService {
public:
    std::string GetUserID() const override;
    std::string GetClientToken() const override;
    // A user id and a session token are known.
    bool IsLoggedIn() const;
    // The account service answers; without it, while logged in.
    bool IsConnected() const { return IsLoggedIn(); }
    bool IsBanned() const { return false; }
    void SetLoggedIn(const std::string& userId, const std::string& token);
    void LogOut();

    bool IsDataCollectionEnabled() const override;
    bool SetDataCollectionEnabled(bool enabled) override;

private:
    mutable Mutex mLock;
    std::string mUserId;
    std::string mToken;
    bool mDataCollection = true;
};

// The process's account client.
AccountClient& GetAccountClient();
