// Which identities the host trusts. A user id and a NetID are what the client says they are until
// someone vouches for them: the login service names the user of a validated game session token
// (its answers about a joining client's token end here too); the store vouches for a NetID (a
// ticket its game server approved, or a connection over its peer-to-peer networking), and so for
// the offline user id that NetID gives; and one claim is taken on trust, the owner's own client
// over loopback to a server that client started.
#include "networklib/manager/networkmanager.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/networklog.h"
#include "networklib/store/p2psessiontable.h"
#include "networklib/web/accountclient.h"
#include "networklib/web/steamaccountcommunication.h"
#include "transport/gettime.h"
#include "transport/rakpeer.h"

bool cNetworkManager::IsVerifiedNetID(const cNetworkClientObject2& client) const {
    return mPunchthrough.IsIdentityVerified(client.GetOwner(), client.GetListing().GetNetID());
}

bool cNetworkManager::IsVerifiedUserId(const cNetworkClientObject2& client) const {
    const std::string& userId = client.GetUserId();
    if (userId.empty()) return false;
    // Online, a client is admitted only under the user id the login service gave for its token.
    if (mOnlineMode && !client.GetSessionText().empty()) return true;
    if (IsVerifiedNetID(client) && userId == "OU_" + std::to_string(client.GetListing().GetNetID().GetSteamID()))
        return true;
    if (mCommandLine.signalPrefix.empty() || !mPeer) return false;
    const std::string& host = mGameInfo.mListing.host;
    if (host.empty() || userId != host) return false;
    const RakNet::SystemAddress address = mPeer->GetSystemAddressFromGuid(client.GetOwner());
    return address.IsAssigned() && !IsStorePeerAddress(address) && address.IsLoopback();
}

// The account service's answers about a waiting client's token. Only an answer that its link still
// waits for admits or refuses the link: a check that its link left behind, or that ended first (at
// its deadline, with the session), admits and tells nobody. A confirmed token is the first word
// that the client is somebody: it takes its slot there.
void cNetworkManager::OnGameSessionTokenConfirmed(const RakNet::RakNetGUID& guid, const std::string& userId,
                                                  const std::string& token) {
    cTokenWait::Introduction introduction;
    if (mGuard.OnTokenAnswered(guid, RakNet::GetTime(), &introduction) != cTokenWait::Answer::kWaiting) return;
    if (RefusedForClientSlots(guid, introduction.info.netId)) return;
    CreateIntroducedClient(guid, introduction.info, introduction.onLan);
    OnValidateGameSessionToken(guid, userId, token);
}

void cNetworkManager::OnGameSessionTokenRefused(const RakNet::RakNetGUID& guid) {
    if (mGuard.OnTokenRefused(guid, RakNet::GetTime()) != cTokenWait::Answer::kWaiting) return;
    CloseConnectionWithReason(guid, ID_GLR_GAME_SESSION_AUTH_FAILED, false);
}

void cNetworkManager::OnGameSessionTokenUnchecked(const RakNet::RakNetGUID& guid) {
    if (mGuard.OnTokenUnchecked(guid, RakNet::GetTime()) != cTokenWait::Answer::kWaiting) return;
    CloseConnectionWithReason(guid, ID_GLR_INCOMING_CONNECTIONS_DISABLED, false);
}

void cNetworkManager::StartTokenChecks() {
    for (const cTokenWait::Start& start : mGuard.TakeTokenChecks(RakNet::GetTime())) {
        // The request's lines are the joining connection's.
        NetLinkScope linkLines(mGuard.GetLinkLines(), start.guid.g);
        GetAccountClient().ValidateGameSessionToken(start.token, start.guid);
    }
}

void cNetworkManager::EndTokenCheck(const RakNet::RakNetGUID& guid, bool tellLink) {
    GetAccountClient().CancelGameSessionTokenCheck(guid);
    // The client tries again: neither the checks' room nor the service's time is its failure.
    if (tellLink) CloseConnectionWithReason(guid, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
}

uint64_t cNetworkManager::TokenCheckDeadlineMs() {
    // The request's end reaches the wait with the worker's next pass and the next frame: the
    // wait's own deadline only ends a check whose request outlived its time-out (a trickle).
    constexpr uint64_t kDeliveryMs = 2000;
    return static_cast<uint64_t>(GetAccountClient().GetCommunication().GetTokenCheckSeconds()) * 1000 + kDeliveryMs;
}
