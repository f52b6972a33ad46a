// A join naming a user who already has a client object on this host. An owner whose connection
// has closed (it said goodbye, or was closed or lost) is gone: its object goes with the notice of
// that closing, which the peer has queued already, and the join goes on once it has gone. Online
// the account service vouched for the newcomer, so an owner still connected goes. Offline a user
// id proves nothing: the join waits until the owner is heard from and is still connected a round
// trip later (the player is there, and the newcomer is told so), or has been silent for
// kLiveOwnerMs (a game that crashed: both connections close, and the newcomer tries again while the
// old one is let go). Being heard alone proves nothing either: a game that leaves sends its
// goodbye only once its last message was acknowledged, so its last datagrams come up to a round
// trip before the goodbye.
#include <algorithm>
#include <vector>

#include "networklib/manager/networkmanager.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/networklog.h"
#include "networklib/replication/networkclientobject.h"
#include "systemlib/logtext.h"
#include "transport/gettime.h"
#include "transport/rakpeer.h"

namespace {
// Beyond the owner's round trip: the time its side takes to send the goodbye once it may.
constexpr uint64_t kGoodbyeMarginMs = 100;
}  // namespace

bool cNetworkManager::DecideDuplicateJoin(DuplicateJoin& join, uint64_t nowMs) {
    if (!GetClientObjectByGUID(join.mNewcomer)) return true;
    const cNetworkClientObject2* existing = GetClientObjectByUserID(join.mUserId);
    if (!existing || existing->GetOwner() != join.mOwner) {
        // The owner has gone: the newcomer's admission goes on from here.
        OnValidateGameSessionToken(join.mNewcomer, join.mUserId, join.mToken);
        return true;
    }
    const std::string user = LogText(join.mUserId);
    const RakNet::TimeMS silence = mPeer ? mPeer->GetTimeSinceLastHeard(join.mOwner) : UINT32_MAX;
    const uint64_t waited = nowMs - join.mSinceMs;
    // Not connected any more: its object goes as soon as the closing's notice is read.
    const bool closed = silence == UINT32_MAX;
    if (closed && waited < kLiveOwnerMs) return false;
    if (!closed && !mOnlineMode) {
        if (join.mHeardAtMs == 0 && silence < waited) join.mHeardAtMs = nowMs - silence;
        if (join.mHeardAtMs != 0) {
            const uint64_t roundTrip = static_cast<uint64_t>(std::max(mPeer->GetAveragePing(join.mOwner), 0));
            if (nowMs - join.mHeardAtMs < roundTrip + kGoodbyeMarginMs) return false;
            NET_LOG("Existing connection present for %s, rejecting incoming connection.", user.c_str());
            CloseConnectionWithReason(join.mNewcomer, ID_GLR_LOGGED_IN_SOMEWHERE_ELSE, true);
            return true;
        }
        if (silence < kLiveOwnerMs) return false;
    }
    NET_LOG("Existing connection present for %s, terminating existing and incoming connections.", user.c_str());
    CloseConnectionWithReason(join.mOwner, ID_GLR_LOGGED_IN_SOMEWHERE_ELSE, true);
    CloseConnectionWithReason(join.mNewcomer, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
    return true;
}

void cNetworkManager::DecideDuplicateJoins() {
    if (mDuplicateJoins.empty()) return;
    const uint64_t nowMs = RakNet::GetTime();
    // A newcomer admitted here may name a user someone else owns by now, which holds its join anew.
    std::vector<DuplicateJoin> waiting;
    waiting.swap(mDuplicateJoins);
    for (DuplicateJoin& join : waiting)
        if (!DecideDuplicateJoin(join, nowMs)) mDuplicateJoins.push_back(std::move(join));
}
