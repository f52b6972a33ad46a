/*
 * Answers store logins for the account client from what is already at hand. A session token is
 * checked again through the base class, and every other login attempt gets an error text back. A
 * started check returns an empty string, so the caller has to look at the text to tell the two
 * apart.
 */
#include "networklib/steamaccountcommunicationimp.h"

#include "networklib/accountclient.h"
#include "systemlib/logger.h"
#include "systemlib/storeplatform.h"

namespace {
constexpr const char* kInvalidStoreUser = "Invalid SteamUser";
}

cSteamAccountCommunicationImp::cSteamAccountCommunicationImp(AccountClient& owner) : cSteamAccountCommunication(owner) {
    // Without a store user mNetID keeps its default value.
    if (StoreUser* user = GetStoreUser()) mNetID.FromSteamID(user->GetUserId());
}

std::string cSteamAccountCommunicationImp::LoginViaSteam(const std::string& game, const std::string& descriptor,
                                                         uint32_t tokenExpiry) {
    // Tested before the token, so a pending action is reported as a conflict even when a session
    // token exists.
    if (mPendingStoreAction != 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SteamLogin - Conflicting with existing pending steam action %i",
            mPendingStoreAction);
        return "Conflicting Steam State";
    }
    const std::string token = mOwner.GetSessionToken();
    if (!token.empty()) {
        // Raised before the call, so the flag already holds if an answer is handled inside
        // TokenPurpose.
        mReloginPending = true;
        TokenPurpose(token);
        return std::string();
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "RegisterSteamAccount - Invalid SteamUser()");
    return kInvalidStoreUser;
}

// The checks run in a fixed order: conflict, missing field, invalid user. An empty game during a
// pending action therefore reports the conflict.
std::string cSteamAccountCommunicationImp::ServerLoginTokenViaSteam(const std::string& game,
                                                                    const std::string& descriptor) {
    if (mPendingStoreAction != 0) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SteamLogin - Conflicting with existing pending steam action %i",
            mPendingStoreAction);
        return "Conflicting Steam State";
    }
    if (game.empty() || descriptor.empty()) return "Missing Field";
    return kInvalidStoreUser;
}

std::string cSteamAccountCommunicationImp::GetRequestPath(int32_t kind) const {
    switch (kind) {
        case kLoginViaSteam:
            return "/login/LoginViaSteam";
        case kRegisterSteamAccount:
            return "/login/RegisterSteamAccount";
        case kServerLoginTokenViaSteam:
            return "/login/ServerLoginTokenViaSteam";
        // Kinds without a store path of their own keep the base class's path.
        default:
            return cSteamAccountCommunication::GetRequestPath(kind);
    }
}
