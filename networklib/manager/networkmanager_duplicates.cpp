// A join naming a user who already has a client object on this host. Online the account service
// vouched for the newcomer, so the existing connection goes. Offline a user id proves nothing: the
// join waits until the existing connection is heard from (the player is still there, and the
// newcomer is told so at once) or has been silent for kLiveOwnerMs (a game that crashed: both
// connections close, and the newcomer tries again while the old one is let go).
#include <vector>

#include "networklib/manager/networkmanager.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/networklog.h"
#include "networklib/replication/networkclientobject.h"
#include "systemlib/logtext.h"
#include "transport/gettime.h"
#include "transport/rakpeer.h"

bool cNetworkManager::DecideDuplicateJoin(const DuplicateJoin& join, uint64_t nowMs) {
    if (!GetClientObjectByGUID(join.mNewcomer)) return true;
    const std::string user = LogText(join.mUserId);
    const cNetworkClientObject2* existing = GetClientObjectByUserID(join.mUserId);
    if (!existing || existing->GetOwner() != join.mOwner) {
        // The owner left meanwhile: the newcomer's next try finds the user free.
        CloseConnectionWithReason(join.mNewcomer, ID_GLR_INCOMING_CONNECTIONS_DISABLED, true);
        return true;
    }
    const RakNet::TimeMS silence = mPeer ? mPeer->GetTimeSinceLastHeard(join.mOwner) : UINT32_MAX;
    if (!mOnlineMode) {
        if (silence < nowMs - join.mSinceMs) {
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
    std::erase_if(mDuplicateJoins, [&](const DuplicateJoin& join) { return DecideDuplicateJoin(join, nowMs); });
}
