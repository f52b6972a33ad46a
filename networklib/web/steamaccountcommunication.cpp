/*
 * Talks to the login service in JSON. Account requests share one endpoint: SendRequest records the
 * kind, HandleAnswer uses it to pick the success or failure steps, and the queued result waits
 * until Update hands it to the dispatcher. Checks of joining clients' tokens each have an endpoint
 * of their own and report from OnValidation straight to the network manager. Request methods
 * return an empty string once the request is sent, otherwise an error text. Update has to be
 * called regularly, since it delivers the events and repeats the token check.
 */
#include "networklib/web/steamaccountcommunication.h"

#include <strings.h>

#include <mutex>

#include "networklib/web/accountclient.h"
#include "networklib/web/httpinterfacefactory.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/networklog.h"
#include "systemlib/appversion.h"
#include "systemlib/fileutil.h"
#include "systemlib/jsontext.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/timer.h"
#include "util/event.h"

namespace {

// The game that a token check's answer must name before its user info is accepted.
constexpr const char* kGameName = "Gloamreach";
constexpr const char* kMissingField = "Missing Field";

// The caller owns the result. json_object_set_new takes over each new value, so one json_decref of
// the body frees them all.
json_t* Body(std::initializer_list<std::pair<const char*, std::string>> members) {
    json_t* body = json_object();
    for (const auto& [key, value] : members) json_object_set_new(body, key, NewJsonString(value));
    return body;
}

// Takes pointers because an initializer_list of strings would copy each text.
bool AnyEmpty(std::initializer_list<const std::string*> texts) {
    for (const std::string* text : texts)
        if (text->empty()) return true;
    return false;
}

// The answer succeeded when its "Error" member (any case) is JSON false.
bool IsSuccess(json_t* answer) { return json_is_false(GetMemberNoCase(answer, "Error")); }

}  // namespace

// Returns a borrowed reference that lives only as long as the object does. A null object, as from
// an answer that did not parse, has no members to walk and gives null.
json_t* GetMemberNoCase(json_t* object, const char* key) {
    const char* name;
    json_t* value;
    json_object_foreach(object, name, value) {
        if (strcasecmp(name, key) == 0) return value;
    }
    return nullptr;
}

// A missing member, a number, a null, an array or an object gives an empty string, so callers test
// for empty text: {"Token": 5} reads as no token.
std::string GetMemberText(json_t* object, const char* key) {
    json_t* value = GetMemberNoCase(object, key);
    if (json_is_string(value)) return std::string(json_string_value(value), json_string_length(value));
    if (json_is_boolean(value)) return json_is_true(value) ? "true" : "false";
    return std::string();
}

// The refresh stamp starts at construction, so Update's first token check falls due one full
// period later.
cSteamAccountCommunication::cSteamAccountCommunication(AccountClient& owner)
    : mOwner(owner), mTokenRefreshStamp(GetTimeStamp()), mInterface(NewHttpInterface(0)) {}

// Endpoints go before the other fields, because their completions point at this object and at the
// Validation records.
cSteamAccountCommunication::~cSteamAccountCommunication() {
    mInterface.reset();
    mValidations.clear();
}

// Gives a path without a host. kLoginViaSteam and kServerLoginTokenViaSteam have no case here and
// come out as "/None".
std::string cSteamAccountCommunication::GetRequestPath(int32_t kind) const {
    switch (kind) {
        case kCreateAccount:
            return "/login/CreateAccount";
        case kLogin:
            return "/login/Login";
        case kLogout:
            return "/login/Logout";
        case kLogoutAll:
            return "/login/LogoutAll";
        case kTokenPurpose:
            return "/login/TokenPurpose";
        case kChangePassword:
            return "/login/ChangePassword";
        case kRecoverPassword:
            return "/login/RecoverPassword";
        case kReportUser:
            return "/login/ReportUser";
        case kGameSessionToken:
            return "/login/GameSessionToken";
        default:
            return "/None";
    }
}

bool cSteamAccountCommunication::IsBusy() const { return mInterface->HasPending(); }

// Takes over the caller's reference to body. There is one endpoint and one mCurrentRequest for all
// account requests, so a caller that must not replace a request in flight asks IsBusy first; here
// a pending one is only logged.
void cSteamAccountCommunication::SendRequest(json_t* body, int32_t kind) {
    if (mInterface->HasPending())
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cSteamAccountCommunication::SendRequest Clobbering current response");
    // json_dumps returns memory that has to be freed, or null when it cannot write the body; an
    // empty body is sent then.
    char* text = json_dumps(body, 0);
    // A new login attempt starts without the ban mark of an earlier one; E_BANNED or E_DELETED in
    // its answer sets the mark again.
    if (kind == kLogin || kind == kLoginViaSteam || kind == kTokenPurpose) mOwner.ClearBan();
    mInterface->Prepare(GetRequestPath(kind), &cSteamAccountCommunication::OnAnswer, this);
    mInterface->SetBody(text ? text : "");
    mInterface->Send();
    free(text);
    json_decref(body);
    // HandleAnswer reads the kind from here, which relies on the completion coming after Send has
    // returned.
    mCurrentRequest = kind;
}

// True only when a login was in flight and has been cancelled. mCurrentRequest keeps its value
// after the answer, so HasPending is what tells a running login from a finished one.
bool cSteamAccountCommunication::CancelLogin() {
    const bool login =
        mCurrentRequest == kLogin || mCurrentRequest == kLoginViaSteam || mCurrentRequest == kTokenPurpose;
    if (!login || !mInterface->HasPending()) return false;
    mInterface->Cancel();
    return true;
}

std::string cSteamAccountCommunication::Login(const std::string& username, const std::string& password,
                                              const std::string& game, const std::string& descriptor,
                                              uint32_t tokenExpiry) {
    if (AnyEmpty({&username, &password, &game, &descriptor})) return kMissingField;
    json_t* body =
        Body({{"Username", username}, {"Password", password}, {"Game", game}, {"FriendlyHostDescriptor", descriptor}});
    // An expiry of 0 leaves the member out of the body altogether.
    if (tokenExpiry != 0) json_object_set_new(body, "TokenExpiry", json_integer(tokenExpiry));
    SendRequest(body, kLogin);
    return std::string();
}

std::string cSteamAccountCommunication::Logout(const std::string& token) {
    if (token.empty()) return kMissingField;
    SendRequest(Body({{"Token", token}}), kLogout);
    return std::string();
}

std::string cSteamAccountCommunication::LogoutAll(const std::string& username, const std::string& password) {
    if (AnyEmpty({&username, &password})) return kMissingField;
    SendRequest(Body({{"Username", username}, {"Password", password}}), kLogoutAll);
    return std::string();
}

std::string cSteamAccountCommunication::CreateAccount(const std::string& displayName, const std::string& password,
                                                      const std::string& email) {
    // Every check runs; the last that fails names the result.
    std::string result;
    if (email.find('.') == std::string::npos && email.find('@') == std::string::npos) result = "Invalid Email Format";
    if (password.size() < 8) result = "Password too short, must be at least 8 characters";
    // With an empty name and a 5-character password, the password text is set first and then
    // replaced by this one.
    if (displayName.empty()) result = "Username too short";
    if (!result.empty()) return result;
    SendRequest(Body({{"DisplayName", displayName}, {"Password", password}, {"Email", email}}), kCreateAccount);
    return result;
}

// The stamp restarts when the check is sent, not when it is answered, so a failed check is not
// repeated by Update before the next period is over.
std::string cSteamAccountCommunication::TokenPurpose(const std::string& token) {
    GetTimeStamp(mTokenRefreshStamp);
    SendRequest(Body({{"Token", token}}), kTokenPurpose);
    return std::string();
}

std::string cSteamAccountCommunication::RecoverPassword(const std::string& displayName, const std::string& email) {
    SendRequest(Body({{"DisplayName", displayName}, {"Email", email}}), kRecoverPassword);
    return std::string();
}

std::string cSteamAccountCommunication::ReportUser(const cServerListing& listing, const std::string& reason) {
    json_t* supporting = json_object();
    listing.WriteJson(supporting, nullptr);
    // Reports from a program whose version number is -1 carry a marker that asks the reader to
    // ignore them.
    if (AppVersion::GetVersionNumber() == -1)
        json_object_set_new(supporting, "TESTREPORT",
                            json_string("TEST REPORT, PLEASE IGNORE.  TEST REPORT, PLEASE IGNORE.  TEST REPORT, "
                                        "PLEASE IGNORE"));
    json_t* body = Body({{"Reason", reason}, {"Token", mOwner.GetSessionToken()}});
    // The body takes over supporting, so the json_decref in SendRequest frees both.
    json_object_set_new(body, "SupportingData", supporting);
    SendRequest(body, kReportUser);
    return std::string();
}

// A good answer reaches the owner through SetGameSessionToken; a failed one becomes a network
// disconnect event in HandleFailure.
std::string cSteamAccountCommunication::GameSessionToken(const std::string& token, const std::string& server) {
    SendRequest(Body({{"Token", token}, {"Server", server}}), kGameSessionToken);
    return std::string();
}

// The host's side of a join. Each check has its own endpoint, so several can run beside each other
// and beside an account request. An empty token is refused at once without asking the service.
std::string cSteamAccountCommunication::ValidateGameSessionToken(const std::string& token,
                                                                 const RakNet::RakNetGUID& connection) {
    OnlineNetwork& network = GetOnlineNetwork();
    if (!network.IsServer()) {
        static constexpr const char* kNotServer = "ValidateGameSessionToken is only valid when called on servers";
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", kNotServer);
        return kNotServer;
    }
    if (token.empty()) {
        network.OnGameSessionTokenRefused(connection);
        return "ID_GLR_GAME_SESSION_AUTH_FAILED";
    }
    // The address of this record becomes the request's user data, so mValidations must keep its
    // elements in place while others are added and removed.
    Validation& check = mValidations.emplace_back(Validation{this, connection, token, NewHttpInterface(0)});
    json_t* body = Body({{"Token", token}});
    char* text = json_dumps(body, 0);
    HttpRequest request;
    request.url = GetRequestPath(kTokenPurpose);
    request.callback = &cSteamAccountCommunication::OnValidation;
    request.userData = &check;
    request.connectTimeout = request.lowSpeedTime = request.totalTimeout = mTokenCheckSeconds;
    // A stranger's check: its failure's line is one of the stranger's lines, held to their bound.
    request.failureLineToCaller = true;
    check.endpoint->SetRequest(request);
    check.endpoint->SetBody(text ? text : "");
    check.endpoint->Send();
    free(text);
    json_decref(body);
    return std::string();
}

// Drops every check held for the connection, as nothing limits a connection to one; with none held
// it does nothing.
void cSteamAccountCommunication::CancelValidation(const RakNet::RakNetGUID& connection) {
    // Its endpoint goes with it, and cancels the request in flight.
    mValidations.remove_if([&](const Validation& held) { return held.connection == connection; });
}

// Ends in one of three verdicts. Confirmed: Error is false and Server is this host's user id.
// Refused: Error is true, or Server is missing or names another host. Unchecked: no usable answer
// came. Once the network game is over, no verdict is given at all.
void cSteamAccountCommunication::OnValidation(const std::string& body, bool succeeded, int32_t status, void* record) {
    auto* check = static_cast<Validation*>(record);
    cSteamAccountCommunication* self = check->owner;
    // Copied out because the remove_if below destroys the record that holds them.
    const RakNet::RakNetGUID connection = check->connection;
    const std::string token = check->token;
    // The endpoint calling us touches nothing of its own after this call.
    self->mValidations.remove_if([check](const Validation& held) { return &held == check; });

    OnlineNetwork& network = GetOnlineNetwork();
    if (!network.IsInNetworkGame()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "[ValidateGameSessionTokenResponse] Received token response, but network game is no longer valid");
        return;
    }
    // The answer's lines are the joining connection's.
    NetLinkScope lines(network.GetLinkLines(), connection.g);
    // Only the service's own word says anything of the token: no answer, a server error or an
    // answer that cannot be read is its outage, not the client's failure.
    if (!succeeded || status != 200) {
        if (!succeeded && !body.empty()) NET_LOG("%s", body.c_str());
        NET_LOG("[ValidateGameSessionTokenResponse] Network Failure (%i)", status);
        network.OnGameSessionTokenUnchecked(connection);
        return;
    }
    // Text that is not valid JSON, or that repeats a key within an object, gives null here; error
    // is then null too and the verdict is Unchecked.
    json_t* answer = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, nullptr);
    json_t* error = answer ? GetMemberNoCase(answer, "Error") : nullptr;
    if (!json_is_false(error)) {
        NET_LOG("[ValidateGameSessionTokenResponse] JSON Failure");
        // Only a JSON true is a refusal. An answer without Error, or with the string "true", says
        // nothing definite, so the client may try again.
        if (json_is_true(error))
            network.OnGameSessionTokenRefused(connection);
        else
            network.OnGameSessionTokenUnchecked(connection);
    } else {
        const std::string server = GetMemberText(answer, "Server");
        // A token counts only for the host it names. The test for empty text matters while this
        // host has no user id: without it, an answer that lacks Server would match.
        if (!server.empty() && server == self->mOwner.GetUserID())
            network.OnGameSessionTokenConfirmed(connection, GetMemberText(answer, "UserID"), token);
        else
            network.OnGameSessionTokenRefused(connection);
    }
    json_decref(answer);
}

void cSteamAccountCommunication::OnAnswer(const std::string& body, bool succeeded, int32_t status, void* self) {
    static_cast<cSteamAccountCommunication*>(self)->HandleAnswer(body, succeeded, status);
}

void cSteamAccountCommunication::HandleAnswer(const std::string& body, bool succeeded, int32_t status) {
    // Copied because the steps below can start a new request, such as the login after an expired
    // token, and that would overwrite mCurrentRequest before the event is queued.
    const int32_t kind = mCurrentRequest;
    // Tells only whether the exchange itself worked. The branch below goes by the body, so a 200
    // answer with Error true is a failure with this flag set.
    mCommunicationSucceeded = succeeded && status == 200;
    json_t* answer = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, nullptr);
    // A body that did not parse leaves answer null, which counts as a failure with an empty error
    // code.
    const bool success = IsSuccess(answer);
    mMustUpgrade = false;
    // During a network game only answers about a token check or a game session token still count.
    // A late login or logout answer is dropped without an event, so it cannot change the token or
    // online mode under a running game.
    if (kind != kTokenPurpose && kind != kGameSessionToken && GetOnlineNetwork().IsInNetworkGame()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Ignored: [%i] Account Communication %s (%i)", status,
            success ? "Success" : "Failed", kind);
        json_decref(answer);
        return;
    }
    bool queue = true;
    std::string text = "Success";
    if (success) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[%i] Account Communication Success (%i)", status, kind);
        HandleSuccess(answer, kind);
    } else {
        text = GetMemberText(answer, "ErrorCode");
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[%i] Account Failed (%i): \"%s\"", status, kind, text.c_str());
        if (text.empty()) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Warning] Empty error code received, dumping response:");
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", body.c_str());
        }
        // False keeps the event back, as when an expired token has already led to a new login.
        queue = HandleFailure(answer, body, kind, text);
    }
    json_decref(answer);
    if (queue) QueueEvent(kind, success, text);
}

void cSteamAccountCommunication::HandleSuccess(json_t* answer, int32_t kind) {
    OnlineNetwork& network = GetOnlineNetwork();
    auto userInfo = [answer] {
        return AccountUserInfo{GetMemberText(answer, "Username"), GetMemberText(answer, "UserID"),
                               GetMemberText(answer, "AnalyticsJWT"), GetMemberText(answer, "Token")};
    };
    switch (kind) {
        case kLogin:
            mOwner.SetToken(GetMemberText(answer, "Token"));
            network.SetOnlineMode(true);
            break;
        case kLoginViaSteam:
            mOwner.SetToken(GetMemberText(answer, "Token"));
            mOwner.SetUserInfo(userInfo());
            network.SetOnlineMode(true);
            mOwner.StartItemListDownload();
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Logging in as %s", mOwner.GetUserInfo().userId.c_str());
            break;
        case kLogout:
            mOwner.SetToken(std::string());
            break;
        // An answer counts only when it repeats the token now in use; one for a token replaced in
        // the meantime leaves the user info alone. An answer naming another game is logged and
        // changes no user info either.
        case kTokenPurpose: {
            const std::string token = GetMemberText(answer, "Token");
            if (token.empty()) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[ACCOUNT_ACTION_TOKEN_PURPOSE] Failure to parse token");
                OnTokenUnreadable();
            } else if (token == mOwner.GetSessionToken()) {
                const std::string game = GetMemberText(answer, "Game");
                if (game == kGameName) {
                    mOwner.SetUserInfo(userInfo());
                    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Received (%s) from TokenPurpose",
                        mOwner.GetUserInfo().userId.c_str());
                    // A periodic check during a game refreshes the user info but skips the
                    // start-up steps, which on a dedicated server would start it a second time.
                    if (!network.IsInNetworkGame()) OnTokenConfirmed();
                } else {
                    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                        "[ACCOUNT_ACTION_TOKEN_PURPOSE] Game mismatch failure, expected %s, received %s", kGameName,
                        game.c_str());
                }
            }
            // Cleared only after OnTokenConfirmed, which reads it to decide on the item list
            // download.
            mReloginPending = false;
            break;
        }
        case kGameSessionToken:
            // The server goes along with the token because a game session token is meant for one
            // server.
            mOwner.SetGameSessionToken(GetMemberText(answer, "Token"), GetMemberText(answer, "Server"));
            break;
        case kServerLoginTokenViaSteam: {
            const std::string token = GetMemberText(answer, "Token");
            // Stops here, so an earlier cluster_token.txt is not overwritten with an empty one.
            if (token.empty()) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Error] No cluster_token received");
                break;
            }
            // The token is a secret: it goes to a file only the user can read, never to the log.
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "cluster_token: %s", "(received, not shown)");
            const std::string path = PersistentStorage::GetUserStoragePath() + "cluster_token.txt";
            if (FileUtil::WriteWholeFile(path, token.data(), token.size(), 0600))
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Successfully wrote %s to disk", path.c_str());
            else
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to write %s to disk", path.c_str());
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Please copy this file in the cluster directory of your server.");
            break;
        }
        default:
            break;
    }
}

// Runs for a matching token outside a network game. The item list is fetched only while
// mReloginPending is set, which HandleSuccess clears right after this.
void cSteamAccountCommunication::OnTokenConfirmed() {
    GetOnlineNetwork().SetOnlineMode(true);
    RequestAuthTicket();
    if (mReloginPending) mOwner.StartItemListDownload();
}

// Returns whether HandleFailure should carry on and queue the event. During a network game the
// result is false, so a failed periodic check neither raises an event nor cancels a pending
// connection. A failed token check also leaves online mode as it was.
bool cSteamAccountCommunication::OnLoginFailed(int32_t kind, const std::string& code) {
    OnlineNetwork& network = GetOnlineNetwork();
    if (kind != kTokenPurpose) network.SetOnlineMode(false);
    if (code == "E_EXPIRED_TOKEN") {
        mOwner.SetUserInfo(AccountUserInfo{});
        mOwner.SetToken(std::string());
        // The flag is cleared before the new login starts, so one pending relogin leads to one
        // attempt and a second expired answer does not loop.
        if (mReloginPending) {
            mReloginPending = false;
            mOwner.LoginViaPlatform("Client Login", 0);
            return false;
        }
    }
    return !network.IsInNetworkGame();
}

// Returns whether the caller should queue the event. Login kinds pass through OnLoginFailed first,
// and a false from it skips everything below, ban and upgrade marks included.
bool cSteamAccountCommunication::HandleFailure(json_t*, const std::string&, int32_t kind, const std::string& code) {
    OnlineNetwork& network = GetOnlineNetwork();
    const bool login =
        kind == kLogin || kind == kLoginViaSteam || kind == kServerLoginTokenViaSteam || kind == kTokenPurpose;
    if (login && !OnLoginFailed(kind, code)) return false;
    if (kind == kGameSessionToken) {
        // The flag is the event's reset argument: true only when the client's own token has
        // expired, false for any other code, an empty one included.
        if (code == "E_EXPIRED_TOKEN")
            network.PushNetworkDisconnectEvent("INVALID_CLIENT_TOKEN", true);
        else
            network.PushNetworkDisconnectEvent("INVALID_GAME_SESSION_TOKEN", false);
    }
    if (code == "E_MUST_VALIDATE_EMAIL")
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "Account email has not been validated! GLR no longer worries about this. Why is the account system "
            "required it now?");
    if (code == "E_BANNED" || code == "E_DELETED") mOwner.SetBanned(code);
    // HandleAnswer clears this flag with each answer, so it speaks only for the latest one.
    if (code == "E_UPGRADE") mMustUpgrade = true;
    if (code == "E_UNKNOWN_STEAMID") LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "NetID: %s", mNetID.ToString().c_str());
    // Reached by every failure that OnLoginFailed did not hold back, whatever the request kind.
    network.CancelPendingConnection();
    return true;
}

// Listeners are not called from the completion: the event waits under the lock until Update takes
// it.
void cSteamAccountCommunication::QueueEvent(int32_t kind, bool success, const std::string& text) {
    std::lock_guard<Mutex> lock(mEventLock);
    mEvents.push_back(std::make_unique<AccountEvent>(kind, success, text));
}

void cSteamAccountCommunication::Update() {
    // Each event is taken out under the lock and dispatched after the lock is released, so a
    // listener can cause another QueueEvent without blocking on it. Events queued meanwhile go out
    // in the same call, in order; without a dispatcher they are dropped.
    for (;;) {
        std::unique_ptr<AccountEvent> event;
        {
            std::lock_guard<Mutex> lock(mEventLock);
            if (mEvents.empty()) break;
            event = std::move(mEvents.front());
            mEvents.pop_front();
        }
        if (cEventDispatcher* dispatcher = mOwner.GetEventDispatcher()) dispatcher->Dispatch(*event);
    }
    // Once the period has passed, TokenPurpose restarts the stamp itself. Without a token or
    // offline, the stamp is restarted here, so the next try comes a full period later rather than
    // on the next call.
    if (GetSecondsSince(mTokenRefreshStamp) <= kTokenRefreshSeconds) return;
    const std::string token = mOwner.GetSessionToken();
    if (!token.empty() && GetOnlineNetwork().IsOnlineMode())
        TokenPurpose(token);
    else
        GetTimeStamp(mTokenRefreshStamp);
}
