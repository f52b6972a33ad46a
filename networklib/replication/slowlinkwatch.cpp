#include "networklib/replication/slowlinkwatch.h"

#include <algorithm>

SlowLinkWatch::Verdict SlowLinkWatch::Look(const RakNet::RakPeer::SendBacklog& backlog, uint64_t filesQueuedThrough,
                                           RakNet::Time now, const Bounds& bounds) {
    if (backlog.waiting <= kAllowanceBytes) {
        mWaiting = false;
        return Verdict::kSend;
    }
    // What has left the link so far: while that is short of the file set's last part, the set's
    // bytes still wait, and the clock starts again.
    const uint64_t left = backlog.queued - std::min(backlog.queued, backlog.waiting);
    if (!mWaiting || left < filesQueuedThrough) {
        mWaiting = true;
        mWaitingSince = now;
    }
    if (backlog.waiting > bounds.bytes || now - mWaitingSince > bounds.ms) return Verdict::kTooSlow;
    return Verdict::kWait;
}
