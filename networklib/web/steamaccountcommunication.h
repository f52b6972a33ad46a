#pragma once
// The client of the login service: every account operation becomes one JSON request under
// "/login/", whose answer is written into the account client and the network manager and
// reported as an account event at the next Update. Login requests go one at a time (a new one
// cancels the one in flight). Servers also check the game session tokens of joining clients;
// each check runs as a request of its own, so checks of several joining players and a login
// never cancel one another.
//
// The operations that need a store authentication ticket are left to the derived class.
#include <jansson.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "networklib/web/accountevent.h"
#include "networklib/web/httpinterface.h"
#include "systemlib/mutex.h"
#include "transport/netid.h"
#include "transport/raknettypes.h"

class AccountClient;
class cServerListing;

class cSteamAccountCommunication {
public:
    // Request kinds (and their paths, GetRequestPath).
    enum RequestKind : int32_t {
        kCreateAccount = 1,
        kLogin = 2,
        kLoginViaSteam = 3,
        kLogout = 4,
        kLogoutAll = 5,
        kTokenPurpose = 6,
        kChangePassword = 7,
        kRecoverPassword = 9,
        kRegisterSteamAccount = 10,
        kTicketOnly = 11,
        kReportUser = 12,
        kGameSessionToken = 13,
        kServerLoginTokenViaSteam = 14,
    };
    // Seconds after which a signed-in client checks its token again.
    static constexpr float kTokenRefreshSeconds = 1800.0f;
    // The longest a check of a joining client's token takes: its request gives up past it; a
    // healthy service answers well within it however busy. The host's wait for the check holds
    // its place as long.
    static constexpr int32_t kTokenCheckSeconds = 30;

    explicit cSteamAccountCommunication(AccountClient& owner);
    virtual ~cSteamAccountCommunication();
    cSteamAccountCommunication(const cSteamAccountCommunication&) = delete;
    cSteamAccountCommunication& operator=(const cSteamAccountCommunication&) = delete;

    // Every operation below returns an empty text when a request was sent, else the reason.
    virtual void Update();
    virtual std::string Login(const std::string& username, const std::string& password, const std::string& game,
                              const std::string& descriptor, uint32_t tokenExpiry);
    virtual std::string LoginViaSteam(const std::string& game, const std::string& descriptor, uint32_t tokenExpiry) = 0;
    virtual std::string ServerLoginTokenViaSteam(const std::string& game, const std::string& descriptor) = 0;
    virtual std::string RequestAuthTicket() = 0;
    virtual std::string GetAuthTicketQuery() = 0;
    virtual std::string Logout(const std::string& token);
    virtual std::string LogoutAll(const std::string& username, const std::string& password);
    virtual std::string CreateAccount(const std::string& displayName, const std::string& password,
                                      const std::string& email);
    virtual std::string ReservedOperation() { return "Unimplemented"; }
    virtual std::string TokenPurpose(const std::string& token);
    virtual std::string RecoverPassword(const std::string& displayName, const std::string& email);
    virtual std::string ReportUser(const cServerListing& listing, const std::string& reason);
    virtual std::string GameSessionToken(const std::string& token, const std::string& server);
    // Server side: checks a joining client's token; the answer confirms it (the client is admitted),
    // refuses it (its connection closed with ID_GLR_GAME_SESSION_AUTH_FAILED) or says nothing of it
    // (the client told to try again) through the network (OnlineNetwork).
    virtual std::string ValidateGameSessionToken(const std::string& token, const RakNet::RakNetGUID& connection);
    // Drops the check of the connection's token, its request cancelled: its answer will not come.
    // Not from within a check's answer.
    void CancelValidation(const RakNet::RakNetGUID& connection);
    virtual bool IsBusy() const;
    virtual std::string GetRequestPath(int32_t kind) const;

    void SendRequest(json_t* body, int32_t kind);
    // Cancels a pending login (kinds 2, 3 and 6); false when none is pending.
    bool CancelLogin();

    const NetID& GetNetID() const { return mNetID; }
    bool MustUpgrade() const { return mMustUpgrade; }
    bool CommunicationSucceeded() const { return mCommunicationSucceeded; }
    bool IsReloginPending() const { return mReloginPending; }
    int32_t GetCurrentRequest() const { return mCurrentRequest; }
    size_t GetValidationsInFlight() const { return mValidations.size(); }
    // The time-out of the checks asked from here on (kTokenCheckSeconds unless set).
    int32_t GetTokenCheckSeconds() const { return mTokenCheckSeconds; }
    void SetTokenCheckSeconds(int32_t seconds) { mTokenCheckSeconds = seconds; }

protected:
    void HandleAnswer(const std::string& body, bool succeeded, int32_t status);
    // A token check confirmed the session token for this game while nothing is hosted or joined:
    // online mode goes on, the store ticket is asked and a relogin downloads the items.
    virtual void OnTokenConfirmed();
    // A token check succeeded without a token (its line is logged already).
    virtual void OnTokenUnreadable() {}
    // After the failure lines of a login, store login, server-token request or token check: what
    // the login means for the session. False when handling stops without an event (a relogin
    // started over, or an answer that came while in a network game).
    virtual bool OnLoginFailed(int32_t kind, const std::string& code);

    NetID mNetID;
    bool mReloginPending = false;
    std::string mGame;
    std::string mDescriptor;
    uint32_t mTokenExpiry = 0;
    AccountClient& mOwner;

private:
    struct Validation {
        cSteamAccountCommunication* owner;
        RakNet::RakNetGUID connection;
        std::string token;
        std::unique_ptr<HttpInterface> endpoint;
    };
    static void OnAnswer(const std::string& body, bool succeeded, int32_t status, void* self);
    static void OnValidation(const std::string& body, bool succeeded, int32_t status, void* record);
    void HandleSuccess(json_t* answer, int32_t kind);
    // False when handling stops without an event.
    bool HandleFailure(json_t* answer, const std::string& body, int32_t kind, const std::string& code);
    void QueueEvent(int32_t kind, bool success, const std::string& text);

    Mutex mEventLock;
    std::deque<std::unique_ptr<AccountEvent>> mEvents;
    int32_t mCurrentRequest = 0;
    bool mMustUpgrade = false;
    bool mCommunicationSucceeded = false;
    int64_t mTokenRefreshStamp = 0;
    std::unique_ptr<HttpInterface> mInterface;
    std::list<Validation> mValidations;
    int32_t mTokenCheckSeconds = kTokenCheckSeconds;
};

// An answer member matched without case; null when missing.
json_t* GetMemberNoCase(json_t* object, const char* key);
// A member as text: its string, "true" or "false" for booleans, else empty.
std::string GetMemberText(json_t* object, const char* key);
