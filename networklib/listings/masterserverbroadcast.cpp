/*
 * Keeps the hosted server's entry in the online lobby up to date. Update, called regularly,
 * compares the server's current listing with the last one sent and posts a new entry, a change or
 * a keep-alive, one request at a time. The answer returns through OnResponse to ParseResponse,
 * which stores the row id that later requests name, and the listener is then told the outcome.
 * Lobby errors decide whether the next send makes a new entry or sending stops until Start. Stop
 * also deletes the entry.
 */
#include "networklib/listings/masterserverbroadcast.h"

#include <jansson.h>
#include <strings.h>

#include <mutex>

#include "networklib/web/httpinterfacefactory.h"
#include "networklib/listings/lobbyregistrationlistener.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/listings/serverlistingbrowser.h"
#include "simlib/accountservice.h"
#include "systemlib/jsontext.h"
#include "systemlib/logger.h"
#include "systemlib/timer.h"

namespace {

// json_dumps returns null on failure, which becomes an empty string. Its text is allocated for the
// caller, so it is freed here; the object's reference stays with the caller.
std::string Dump(json_t* object) {
    char* text = json_dumps(object, 0);
    std::string out = text ? text : "";
    free(text);
    return out;
}

// Lobby error codes and what they do.
enum class ErrorEffect { kNone, kNewListing, kFatal };
// What to do for one error code: up to two log lines, an effect on the broadcast and a popup
// reason, with null for a line or popup that is absent.
struct LobbyError {
    const char* code;
    const char* lines[2];
    ErrorEffect effect;
    const char* popup;
};
constexpr const char* kFatalLine = "Fatal authentication error, stopping broadcasting thread";
constexpr const char* kReport1122 = "Please report this to our bug tracker to resolve this should not happen. ID:1122";
constexpr const char* kNewListingLine = "Master Server Broadcast will try to broadcast a new listing.";
// HandleError compares these codes without regard to case. A code that is not listed gets the
// general log line and no effect of its own.
constexpr LobbyError kLobbyErrors[] = {
    {"E_ROWID_EXIST", {kNewListingLine, nullptr}, ErrorEffect::kNewListing, nullptr},
    {"E_NOT_IN_DB", {kNewListingLine, nullptr}, ErrorEffect::kNewListing, nullptr},
    {"E_DB_FAIL", {kNewListingLine, nullptr}, ErrorEffect::kNewListing, nullptr},
    {"E_UNAUTHORIZED", {kNewListingLine, nullptr}, ErrorEffect::kNewListing, nullptr},
    {"E_NO_NAME", {kReport1122, nullptr}, ErrorEffect::kNone, nullptr},
    {"E_NO_ROWID", {kReport1122, nullptr}, ErrorEffect::kNone, nullptr},
    {"E_NO_MASTERROWID", {kReport1122, nullptr}, ErrorEffect::kNone, nullptr},
    {"E_NO_GAMEID", {kReport1122, nullptr}, ErrorEffect::kNone, nullptr},
    {"E_NO_ID", {kReport1122, nullptr}, ErrorEffect::kNone, nullptr},
    {"E_NO_PORT", {kReport1122, nullptr}, ErrorEffect::kNone, nullptr},
    {"E_INVALID_INPUT",
     {"Please report this to our bug tracker to resolve this should not happen. ID:3344", nullptr},
     ErrorEffect::kNone,
     nullptr},
    {"E_BANNED_GAME",
     {kFatalLine, "Your game name or description has been banned"},
     ErrorEffect::kFatal,
     "SERVER_ERROR_BANNED_GAME"},
    {"E_BANNED_GAME_NAME",
     {kFatalLine, "Your game name has been banned"},
     ErrorEffect::kFatal,
     "SERVER_ERROR_BANNED_GAME_NAME"},
    {"E_BANNED_GAME_DESC", {kFatalLine, nullptr}, ErrorEffect::kFatal, "SERVER_ERROR_BANNED_GAME_DESC"},
    {"E_WRONG_API_VERSION",
     {kFatalLine, "Your game will be unjoinable by internet users"},
     ErrorEffect::kFatal,
     nullptr},
    {"E_WRONG_TOKEN_PURPOSE",
     {kFatalLine, "Your game will be unjoinable by internet users"},
     ErrorEffect::kFatal,
     nullptr},
};

}  // namespace

MasterServerBroadcast::MasterServerBroadcast(cServerListingBrowser& owner)
    : mOwner(owner),
      mSendClock(GetTimeStamp()),
      mLastSent(std::make_unique<cServerListing>()),
      mInterface(NewHttpInterface(4)) {}

MasterServerBroadcast::~MasterServerBroadcast() = default;

// Also lifts a fatal error, which otherwise keeps Update from sending.
void MasterServerBroadcast::Start() {
    mEnabled = true;
    mFatal = false;
}

// The flags are set here as well because RemoveFromLobby returns early when no row was registered.
void MasterServerBroadcast::Stop() {
    mEnabled = false;
    mInFlight = false;
    RemoveFromLobby();
}

void MasterServerBroadcast::Update() {
    if (!mEnabled || mFatal || mInFlight) return;
    // After the first send, only a refilled listing can bring a change or a due keep-alive: the
    // listing is not built and compared every frame.
    OnlineNetwork& network = GetOnlineNetwork();
    if (mSentOnce && !network.OwnListingRefreshedSince(mListingMark)) return;
    cServerListing own;
    if (!network.BuildOwnServerListing(own) || !mOwner.IsBroadcasting()) return;
    const float elapsed = GetSecondsSince(mSendClock);
    // The first send does not wait; later ones, changes included, keep this distance from the one
    // before.
    if (mSentOnce && elapsed <= kMinSecondsBetweenSends) return;

    std::lock_guard<Mutex> lock(mBroadcastLock);
    // A listing forgotten after a lobby error counts as changed, so the next send does not wait
    // for the keep-alive time.
    const bool changed = !mLastSent || !(*mLastSent == own);
    if (elapsed <= kKeepAliveSeconds && !changed) return;
    GetTimeStamp(mSendClock);
    json_t* body = json_object();
    if (!mRowId.empty()) json_object_set_new(body, "__rowId", NewJsonString(mRowId));
    json_object_set_new(body, "__token", NewJsonString(GetAccountService().GetClientToken()));
    std::string path = "/lobby/keepAlive";
    // Three cases. Without a row id the listing goes to /lobby/write as a new entry. With a row id
    // and a change it goes to /lobby/update, written against the last one sent. With a row id and
    // no change, the keep-alive carries just the row id and the token.
    if (changed || mRowId.empty()) {
        own.WriteJson(body, mRowId.empty() ? nullptr : mLastSent.get());
        path = "/lobby/update";
        if (mRowId.empty()) {
            json_object_set_new(body, "masterversion", json_integer(1));
            path = "/lobby/write";
        }
        if (!mLastSent) mLastSent = std::make_unique<cServerListing>();
        // Remembered at sending, not at the answer: if the transfer fails, an unchanged listing is
        // tried again only after kKeepAliveSeconds.
        mLastSent->Assign(own);
    }
    if (changed) GetOnlineNetwork().SetRegisteredListingJson(Dump(body));
    // Set before Send because ParseResponse clears it; setting it afterwards could undo that and
    // hold back later updates.
    mInFlight = true;
    mSentOnce = true;
    Send(path, body, 2, &MasterServerBroadcast::OnResponse);
    // Send has already turned the body into text, so this reference can go.
    json_decref(body);
}

void MasterServerBroadcast::Send(const std::string& path, json_t* body, int32_t profile, HttpCallback callback) {
    const std::string text = Dump(body);
    // The interface hands this pointer back as the last argument of the static callback, which is
    // how OnResponse finds its object.
    mInterface->Prepare(GetLobbyBaseUrl() + path, callback, this);
    mInterface->SetTimeoutProfile(profile);
    if (!text.empty()) mInterface->SetBody(text);
    mInterface->Send();
}

// The answer is parsed even without a listener, since parsing also updates the row id and the
// in-flight flag.
void MasterServerBroadcast::OnResponse(const std::string& body, bool succeeded, int32_t, void* self) {
    auto* broadcast = static_cast<MasterServerBroadcast*>(self);
    std::string rowId, region;
    const Result result = broadcast->ParseResponse(body, succeeded, rowId, region);
    LobbyRegistrationListener* listener = broadcast->mListener;
    if (!listener) return;
    if (result == Result::kSuccess)
        listener->OnLobbyRegistered(rowId, region);
    else
        listener->OnMasterBroadcastFailed();
}

MasterServerBroadcast::Result MasterServerBroadcast::ParseResponse(const std::string& body, bool succeeded,
                                                                   std::string& rowId, std::string& region) {
    // Cleared before the checks, so that a failed or unreadable answer does not block the next
    // send.
    mInFlight = false;
    if (!succeeded) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to send server broadcast message");
        return Result::kFailure;
    }
    // JSON that repeats a key within an object is refused like malformed text.
    json_t* root = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, nullptr);
    if (!root) return Result::kFailure;
    Result result = Result::kSuccess;
    const char* key;
    json_t* value;
    json_object_foreach(root, key, value) {
        if (strcasecmp(key, "POST") == 0) {
            cServerListing registered;
            registered.ReadLobbyJson(value);
            rowId = registered.row;
            mRegistered = true;
            // The offline ping response is refreshed only when the row id is new, not after every
            // update that returns the same one. An answer without a POST key leaves the stored row
            // id alone.
            if (mRowId != rowId) {
                mRowId = rowId;
                GetOnlineNetwork().UpdateOfflinePingResponse(true);
            }
        } else if (strcasecmp(key, "Error") == 0) {
            HandleError(value, body);
            result = Result::kFailure;
            // The keys after an error are not read.
            break;
        } else if (strcasecmp(key, "result") == 0) {
            // A result other than OK is logged but does not by itself make the answer a failure.
            if (json_is_string(value) && strcasecmp(json_string_value(value), "OK") != 0)
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Not OK response %s in server broadcast response",
                    json_string_value(value));
        } else if (strcasecmp(key, "region") == 0) {
            if (json_is_string(value)) {
                region = json_string_value(value);
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Server registered via geo DNS in %s", region.c_str());
            }
        } else {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "unknown key %s in server broadcast response", key);
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "full response %s", body.c_str());
        }
    }
    json_decref(root);
    return result;
}

// Whatever the error, the last listing is forgotten at the end. For example, E_NOT_IN_DB also
// clears the row id, so the next send goes to /lobby/write with the full listing, while E_NO_PORT
// keeps a row id it has and leads to /lobby/update.
void MasterServerBroadcast::HandleError(json_t* error, const std::string& body) {
    json_t* code = json_is_object(error) ? json_object_get(error, "Code") : nullptr;
    if (!json_is_object(error)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Unknown broadcast thread error with body: %s", body.c_str());
    } else if (!json_is_string(code)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Unknown broadcast thread error B with body: %s", body.c_str());
    } else {
        const char* text = json_string_value(code);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Error] Master Server Broadcast Error: %s", text);
        for (const LobbyError& known : kLobbyErrors) {
            if (strcasecmp(text, known.code) != 0) continue;
            for (const char* line : known.lines)
                if (line) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", line);
            if (known.effect == ErrorEffect::kNewListing) mRowId.clear();
            // Update returns at once from now on, until Start is called again.
            if (known.effect == ErrorEffect::kFatal) mFatal = true;
            if (known.popup) GetOnlineNetwork().SetPopupDialogDuringUpdateReason(known.popup);
            break;
        }
    }
    ForgetLastListing();
}

void MasterServerBroadcast::ForgetLastListing() {
    // Update reads and replaces mLastSent under the same lock.
    std::lock_guard<Mutex> lock(mBroadcastLock);
    mLastSent.reset();
}

// The caller owns the returned object and must release it. It reads mRowId, so it has to run
// before the row id is cleared.
json_t* MasterServerBroadcast::MakeRemoveBody() const {
    json_t* body = json_object();
    json_object_set_new(body, "__gameId", json_string("Gloamreach"));
    json_object_set_new(body, "__rowId", NewJsonString(mRowId));
    json_object_set_new(body, "__token", NewJsonString(GetAccountService().GetClientToken()));
    return body;
}

void MasterServerBroadcast::RemoveFromLobby() {
    // Without a registered row there is nothing the lobby could be asked to delete.
    if (!mRegistered || mRowId.empty()) return;
    json_t* body = MakeRemoveBody();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Removing server from lobby");
    Send("/lobby/delete", body, 0, &MasterServerBroadcast::OnRemoved);
    json_decref(body);
    {
        std::lock_guard<Mutex> lock(mBroadcastLock);
        // An empty listing, as after construction, rather than null.
        mLastSent = std::make_unique<cServerListing>();
    }
    mEnabled = false;
    mRegistered = false;
    // With this and the row id reset, the first send after another Start skips the refresh check
    // and the minimum wait, and goes to /lobby/write.
    mSentOnce = false;
    mRowId.clear();
    mInFlight = false;
}

// Only logs: RemoveFromLobby resets the state without waiting for this answer, and a failed
// removal is not repeated.
void MasterServerBroadcast::OnRemoved(const std::string&, bool succeeded, int32_t status, void*) {
    if (succeeded && status == 200)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Successfully removed server listing");
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to remove server listing");
}
