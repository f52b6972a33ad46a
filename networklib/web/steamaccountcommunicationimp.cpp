/*
 * Logs in through the store in two steps. LoginViaSteam or ServerLoginTokenViaSteam keeps the
 * request's fields, marks its kind in mPendingStoreAction and has RequestTicket ask the store.
 * When the answer comes, OnAuthTicketResponse turns the ticket's bytes into text, hands it to the
 * account and sends the waiting request. Until then mPendingStoreAction refuses a second store
 * login, while mTicketHandle tells the current ticket's answer from those of earlier ones. Ticket
 * calls go through Store(), which yields only the session whose callbacks were registered here.
 */
#include "networklib/web/steamaccountcommunicationimp.h"

#include <jansson.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "networklib/web/accountclient.h"
#include "networklib/web/onlinenetwork.h"
#include "platform/store/storeuser.h"
#include "systemlib/jsontext.h"
#include "systemlib/logger.h"
#include "systemlib/storeplatform.h"

namespace {

constexpr const char* kStoreStateConflict = "Conflicting Steam State";
constexpr const char* kStoreUserMissing = "Invalid SteamUser";
constexpr const char* kStoreLoginMissingField = "Missing Field";

// Null when there is no store user, when it is of another type than StoreUserSession (the cast
// fails) or when it is not logged on.
StoreUserSession* InstalledStoreSession() {
    auto* session = dynamic_cast<StoreUserSession*>(GetStoreUser());
    return session && session->IsLoggedOn() ? session : nullptr;
}

}  // namespace

cSteamAccountCommunicationImp::cSteamAccountCommunicationImp(AccountClient& owner) : cSteamAccountCommunication(owner) {
    RegisterStoreCallbacks();
    if (StoreUser* user = GetStoreUser()) mNetID.FromSteamID(user->GetUserId());
}

// The ticket is cancelled before the callbacks go: unregistering clears mStore, and a later
// Store() call would register this object again while it is being destroyed.
cSteamAccountCommunicationImp::~cSteamAccountCommunicationImp() {
    if (StoreUserSession* store = Store(); store && mTicketHandle != 0) {
        store->CancelAuthTicket(mTicketHandle);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Steam] Auth ticket cancelled");
    }
    UnregisterStoreCallbacks();
}

// mStore is only compared here, never dereferenced, so a session that is gone does no harm. While
// mStore is still set, a different session gives null, because the handlers are not registered
// with that one.
StoreUserSession* cSteamAccountCommunicationImp::Store() {
    StoreUserSession* session = InstalledStoreSession();
    if (session && !mStore) RegisterStoreCallbacks();
    return session && session == mStore ? session : nullptr;
}

void cSteamAccountCommunicationImp::RegisterStoreCallbacks() {
    mStore = InstalledStoreSession();
    if (!mStore) return;
    // This handler captures the object, so it must not outlive it; the two below capture nothing
    // and go straight to the network manager.
    mStore->RegisterAuthTicketResponse([this](uint32_t handle, bool ok) { OnAuthTicketResponse(handle, ok); });
    mStore->RegisterJoinServerRequested([](const StoreUserSession::JoinServerRequest* request) {
        if (!request) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "OnDirectJoinRequested - Failed");
            return;
        }
        GetOnlineNetwork().OnDirectJoinRequested(request->server, request->password);
    });
    mStore->RegisterRichPresenceJoinRequested([](const StoreUserSession::RichPresenceJoinRequest* request) {
        if (!request) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "OnRichPresenceJoinRequested - Failed");
            return;
        }
        GetOnlineNetwork().OnRichPresenceJoinRequested(request->connect);
    });
}

void cSteamAccountCommunicationImp::UnregisterStoreCallbacks() {
    // A session taken away before this object is no longer ours to touch.
    if (StoreUserSession* store = Store()) {
        store->RegisterAuthTicketResponse(nullptr);
        store->RegisterJoinServerRequested(nullptr);
        store->RegisterRichPresenceJoinRequested(nullptr);
    }
    mStore = nullptr;
}

// The order of the checks matters: a held token is looked at before the store and the fields, so a
// relogin works without a signed-in store user. That path does not store the arguments; mGame,
// mDescriptor and mTokenExpiry keep their earlier values.
std::string cSteamAccountCommunicationImp::LoginViaSteam(const std::string& game, const std::string& descriptor,
                                                         uint32_t tokenExpiry) {
    if (mPendingStoreAction != 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SteamLogin - Conflicting with existing pending steam action %i",
            mPendingStoreAction);
        return kStoreStateConflict;
    }
    // A token held already is checked again in place of a new ticket.
    const std::string token = mOwner.GetSessionToken();
    if (!token.empty()) {
        mReloginPending = true;
        TokenPurpose(token);
        return std::string();
    }
    if (!Store()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "RegisterSteamAccount - Invalid SteamUser()");
        return kStoreUserMissing;
    }
    if (game.empty() || descriptor.empty()) return kStoreLoginMissingField;
    mGame = game;
    mDescriptor = descriptor;
    mTokenExpiry = tokenExpiry;
    // Set before the ticket is asked, because the answer reads it to decide whether a request
    // follows and of which kind.
    mPendingStoreAction = kLoginViaSteam;
    RequestTicket();
    return std::string();
}

// Unlike LoginViaSteam, this always asks for a fresh ticket, even when the account holds a session
// token. Fields are checked before the store, so with both missing the caller gets the missing
// field text.
std::string cSteamAccountCommunicationImp::ServerLoginTokenViaSteam(const std::string& game,
                                                                    const std::string& descriptor) {
    if (mPendingStoreAction != 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SteamLogin - Conflicting with existing pending steam action %i",
            mPendingStoreAction);
        return kStoreStateConflict;
    }
    if (game.empty() || descriptor.empty()) return kStoreLoginMissingField;
    if (!Store()) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "RegisterSteamAccount - Invalid SteamUser()");
        return kStoreUserMissing;
    }
    mGame = game;
    mDescriptor = descriptor;
    mPendingStoreAction = kServerLoginTokenViaSteam;
    RequestTicket();
    return std::string();
}

// A pending login does not make this refuse. With kTicketOnly nothing goes to the login service:
// the kind just keeps IsBusy true until the store answers.
std::string cSteamAccountCommunicationImp::RequestAuthTicket() {
    if (!Store()) return std::string();
    // A login waiting for its ticket keeps waiting: the new ticket serves it as well.
    if (mPendingStoreAction != kLoginViaSteam && mPendingStoreAction != kServerLoginTokenViaSteam)
        mPendingStoreAction = kTicketOnly;
    RequestTicket();
    return std::string();
}

void cSteamAccountCommunicationImp::RequestTicket() {
    StoreUserSession* store = Store();
    if (!store) return;
    // The ticket asked before is superseded; an answer still coming for it is not this one.
    if (mTicketHandle != 0) store->CancelAuthTicket(mTicketHandle);
    // Back to the full buffer size, since the call below gets a pointer to it and may have left
    // the previous ticket's length there.
    mTicketSize = kTicketBufferSize;
    // The bytes stay in the member buffer until the answer arrives, and only then are they turned
    // into text.
    mTicketHandle = store->GetAuthSessionTicket(mTicket.data(), kTicketBufferSize, &mTicketSize);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Steam] Auth Session Ticket requested...");
}

// The high half of each byte comes first and leading zeros stay: the bytes 0x0A and 0xF3 give
// "0AF3". A size of 0 gives an empty text.
std::string cSteamAccountCommunicationImp::TicketText(const uint8_t* ticket, size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = kDigits[ticket[i] >> 4];
        text[2 * i + 1] = kDigits[ticket[i] & 0xF];
    }
    return text;
}

// The handle is kept after the answer, so the next RequestTicket or the destructor can still
// cancel the ticket.
void cSteamAccountCommunicationImp::OnAuthTicketResponse(uint32_t handle, bool ok) {
    // An answer for a ticket given up (cancelled or superseded) must not become the account's.
    if (handle == 0 || handle != mTicketHandle) return;
    if (ok) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Steam] Got Auth Session Ticket");
        // The clamp keeps the read inside the buffer whatever size was reported, so the text has
        // at most 4096 digits.
        const std::string ticket = TicketText(mTicket.data(), std::min<size_t>(mTicketSize, kTicketBufferSize));
        // Done for ticket-only answers too, as GetAuthTicketQuery reads the ticket back from the
        // account.
        mOwner.SetStoreTicket(ticket);
        if (mPendingStoreAction == kLoginViaSteam || mPendingStoreAction == kServerLoginTokenViaSteam) {
            json_t* body = json_object();
            json_object_set_new(body, "SteamTicket", NewJsonString(ticket));
            json_object_set_new(body, "Game", NewJsonString(mGame));
            json_object_set_new(body, "FriendlyHostDescriptor", NewJsonString(mDescriptor));
            json_object_set_new(body, "NoEmail", json_true());
            // An expiry of 0 means none was asked for, and the member is left out.
            if (mTokenExpiry != 0) json_object_set_new(body, "TokenExpiry", json_integer(mTokenExpiry));
            const int32_t kind = mPendingStoreAction;
            // Cleared before sending, so the store action no longer counts as pending once the
            // request is on its way; the kind lives on in the local copy.
            mPendingStoreAction = 0;
            SendRequest(body, kind);
            return;
        }
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "RegisterSteamAccount - OnValidateAuthTicketResponse Failure!");
    }
    // Reached by ticket-only answers and by failures. A failed ticket drops the waiting login, so
    // the next attempt is not refused as conflicting.
    mPendingStoreAction = 0;
}

// The leading "&" means the text is appended to a query that already has a parameter. The
// hexadecimal ticket and the decimal id need no escaping.
std::string cSteamAccountCommunicationImp::GetAuthTicketQuery() {
    StoreUserSession* store = Store();
    if (!store) return std::string();
    // A 64-bit id has at most 20 digits, so it fits with its terminator.
    char id[32];
    std::snprintf(id, sizeof(id), "%" PRIu64, store->GetUserId());
    return "&SteamTicket=" + mOwner.GetStoreTicket() + "&SteamID=" + id;
}

std::string cSteamAccountCommunicationImp::GetRequestPath(int32_t kind) const {
    switch (kind) {
        case kLoginViaSteam:
            return "/login/LoginViaSteam";
        case kRegisterSteamAccount:
            return "/login/RegisterSteamAccount";
        case kServerLoginTokenViaSteam:
            return "/login/ServerLoginTokenViaSteam";
        default:
            // The qualified call reaches the base version; an unqualified one would come back here
            // without end.
            return cSteamAccountCommunication::GetRequestPath(kind);
    }
}
