#pragma once
// The account client as the rest of the engine sees it: who the local player is on the web
// services, the token that proves it, and whether the player lets the game collect data.
// Logging in fills the identity; until then the user id is the offline id and there is no token.
#include <string>

#include "simlib/accountservice.h"
#include "systemlib/mutex.h"

class AccountClient : public AccountService {
public:
    std::string GetUserID() const override;
    std::string GetClientToken() const override;
    void SetLoggedIn(const std::string& userId, const std::string& token);
    void LogOut();

    // Once per frame, first in the game's update: the login service's queued notices. Nothing
    // is queued without the login service.
    void Update(float elapsed) {}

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
