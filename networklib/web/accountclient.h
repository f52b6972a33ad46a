#pragma once
// The process's account: who the local player is on the web services (the login service's user
// info and session token), the identity used while online mode is off, the game session token
// for joining a server, and the per-user data-collection choice. A dedicated server's account
// holds its cluster token as the session token instead. It owns the login service
// client, forwards the account operations to it and receives the results it writes back; the
// game calls Update once per frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "simlib/accountservice.h"
#include "systemlib/mutex.h"
#include "transport/raknettypes.h"

class cEventDispatcher;
class IniFile;
class cServerListing;
class cSteamAccountCommunication;

struct AccountUserInfo {
    std::string username;      // "Username"
    std::string userId;        // "UserID"
    std::string analyticsJwt;  // "AnalyticsJWT"
    std::string token;         // "Token"
};

// Start-up choices the shell passes on.
struct AccountStartup {
    // "-offline", "-disabledatacollection" or "-lan".
    bool offlineRequested = false;
    // "-debug_random_data".
    bool debugRandomData = false;
};

// The dedicated server's start-up choices.
struct ServerAccountStartup {
    // Started by a client that hosts its own cluster ("-sigprefix").
    bool startedByClient = false;
    // "-token": the cluster token, empty when not given. A secret: never log it.
    std::string token;
    // "-offline" or "-disabledatacollection".
    bool offlineRequested = false;
    // The process-wide data-collection switch: off after "-disabledatacollection".
    bool dataCollection = true;
};

class AccountClient : public AccountService {
public:
    AccountClient();
    ~AccountClient() override;
    AccountClient(const AccountClient&) = delete;
    AccountClient& operator=(const AccountClient&) = delete;

    // Start-up: the offline identity, the offline choice of the settings, the debug identity,
    // the cached user id and the data-collection default of the local user.
    void Init(const AccountStartup& startup);
    // The dedicated server's start-up in place of Init (accountclient_server.cpp): a server has no
    // player, so it signs in with the cluster token ("-token", else "cluster_token.txt" of the
    // cluster folder) through the login service client of a server. Unless the cluster runs
    // offline, the next Update sends the token check, whose answer starts the server.
    void InitDedicatedServer(const ServerAccountStartup& startup);
    void Update(float elapsed);

    // Each returns an empty text when a request was sent, else the reason.
    std::string LoginViaPlatform(const std::string& descriptor, uint32_t tokenExpiry);
    std::string RequestClusterToken(const std::string& descriptor);
    std::string CreateAccount(const std::string& name, const std::string& password, const std::string& email);
    std::string Logout(const std::string& token);
    std::string RecoverPassword(const std::string& name, const std::string& email);
    std::string TokenPurpose(const std::string& token);
    std::string ReportUser(const cServerListing& listing, const std::string& reason);
    void RequestGameSessionToken(const std::string& sessionToken, const std::string& server);
    // Server side: checks a joining client's game session token (admits it or closes it).
    std::string ValidateGameSessionToken(const std::string& token, const RakNet::RakNetGUID& connection);
    // Drops the check of the connection's token, its request cancelled.
    void CancelGameSessionTokenCheck(const RakNet::RakNetGUID& connection);

    // Written by the login service client.
    void SetGameSessionToken(const std::string& token, const std::string& server);
    void SetToken(const std::string& token);
    // Also caches the user id (once per run, and only when none was loaded).
    void SetUserInfo(const AccountUserInfo& info);
    void SetBanned(const std::string& reason);
    // The store's authentication ticket in hexadecimal, kept until the next one replaces it.
    void SetStoreTicket(const std::string& ticket);
    void ClearBan();
    // Tests and tools: signs in as the given user with the given session token.
    void SetLoggedIn(const std::string& userId, const std::string& token);
    // Tests: a new login service client on the web service settings as they are now (the one
    // made with the account keeps the addresses of its time); a request in flight is dropped.
    void RemakeCommunication();
    void LogOut();

    bool IsLoggedIn() const;
    // The login's user id while online mode is on, else the offline user id.
    std::string GetUserID() const override;
    // The session token; empty when signed out. A secret: never log it.
    std::string GetClientToken() const override { return GetSessionToken(); }
    std::string GetSessionToken() const;
    AccountUserInfo GetUserInfo() const;
    const std::string& GetOfflineUserID() const { return mOfflineUserId; }
    std::string GetGameSessionToken() const;
    const std::string& GetCachedUserId() const { return mCachedUserId; }
    bool IsBanned() const;
    std::string GetStoreTicket() const;
    // The display name last given to CreateAccount.
    const std::string& GetAccountName() const { return mAccountName; }
    bool HasStoreTicket() const;
    std::string GetBanReason() const;
    bool IsOffline() const { return mOffline; }
    // A dedicated server's cluster runs offline (its scripts then start it themselves).
    bool IsOfflineCluster() const { return mDedicated && mOffline; }
    void SetClientLoginPending() { mClientLoginPending = true; }

    // The local user's choice; a dedicated server's process-wide switch.
    bool IsDataCollectionEnabled() const override;
    // Stores the choice in the agreements settings; true when they were saved. A dedicated server
    // stores nothing (its switch is its command line) and answers false.
    bool SetDataCollectionEnabled(bool enabled) override;

    cEventDispatcher* GetEventDispatcher() const { return mEventDispatcher; }
    void SetEventDispatcher(cEventDispatcher* dispatcher) { mEventDispatcher = dispatcher; }
    // The inventory's item list download, started by a login through the store.
    void SetItemListDownload(std::function<void()> download) { mItemListDownload = std::move(download); }
    void StartItemListDownload() {
        if (mItemListDownload) mItemListDownload();
    }
    cSteamAccountCommunication& GetCommunication() { return *mCommunication; }

private:
    void SaveCachedUserId(const std::string& userId);
    std::string DataCollectionKey() const;
    void MakeDebugIdentity();
    // [NETWORK] offline_cluster of the settings (or the deprecated offline_server, with a warning).
    void ReadOfflineSetting(const IniFile* settings);
    // The dedicated server's token and settings steps.
    void LoadClusterToken(const std::string& commandLineToken);
    void LoadServerSettings(const ServerAccountStartup& startup);

    mutable Mutex mLock;
    bool mBanned = false;
    std::string mBanReason;
    AccountUserInfo mUserInfo;
    std::string mSessionToken;
    std::string mAccountName;
    std::string mAccountPassword;
    std::string mAccountEmail;
    std::string mLoginDescriptor;
    std::string mStoreTicket;
    uint32_t mTokenExpiry = 0;
    std::unique_ptr<cSteamAccountCommunication> mCommunication;
    cEventDispatcher* mEventDispatcher = nullptr;
    bool mClientLoginPending = false;
    bool mOffline = false;
    std::string mGameSessionToken;
    std::string mGameSessionHost;
    std::string mOfflineUserId;
    std::string mCachedUserId;
    // The choice while no agreements settings are loaded; a dedicated server's switch.
    bool mDataCollection = true;
    // Set up as a dedicated server's account (InitDedicatedServer).
    bool mDedicated = false;
    std::function<void()> mItemListDownload;
};

// The process's account client.
AccountClient& GetAccountClient();
