#pragma once
// What the simulation asks of the account client: who the local player is on the web services,
// the token that proves it, and whether the player lets the game collect data. The default is a
// process without an account client: the offline user, no token, data collection on (and not
// stored when changed).
#include <string>

class AccountService {
public:
    static constexpr const char* kOfflineUserId = "OU_OFFLINE";

    virtual ~AccountService() = default;
    // The online user id once logged in, else the offline id.
    virtual std::string GetUserID() const { return kOfflineUserId; }
    // The local player's own login token; empty while logged out. A secret: never log it.
    virtual std::string GetClientToken() const { return std::string(); }
    // The player's data-collection choice; on until they turn it off.
    virtual bool IsDataCollectionEnabled() const { return true; }
    // Stores the choice; true when it was stored.
    virtual bool SetDataCollectionEnabled(bool enabled) { return false; }
};

// Never null: the default until the program installs its account client.
AccountService& GetAccountService();
// Installed by the game object (or the program) at start-up; null brings the default back.
void InstallAccountService(AccountService* account);
