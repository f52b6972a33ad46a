#include "networklib/replication/slowlinkwatch.h"

#include <algorithm>

SlowLinkWatch::Verdict SlowLinkWatch::Look(const RakNet::RakPeer::SendBacklog& backlog, uint64_t filesQueuedThrough,
                                           RakNet::Time now, const Bounds& bounds) {
    // What has left the link so far. A datagram the link sends again waits among the rest, but it
    // left once: a link that resends what a thin line's queue delays has not gone back. While
    // that is short of the file set's last part, the set's bytes still wait, and the window
    // starts again.
    mLeft = std::max(mLeft, backlog.queued - std::min(backlog.queued, backlog.waiting));
    const uint64_t left = mLeft;
    if (left < filesQueuedThrough) mCount = 0;
    if (mCount == 0 || now - At(mCount - 1).at >= bounds.ms / 8) {
        if (mCount == kSamples) {
            mFirst = (mFirst + 1) % kSamples;
            --mCount;
        }
        mSamples[(mFirst + mCount) % kSamples] = {now, backlog.queued, left};
        ++mCount;
    }
    // The first sample is the newest one from before the window (once the link has been seen
    // that long).
    while (mCount > 1 && At(1).at + bounds.ms <= now) {
        mFirst = (mFirst + 1) % kSamples;
        --mCount;
    }
    const Sample& before = At(0);
    mOverBytes = backlog.waiting > bounds.bytes;
    const bool behind = before.at + bounds.ms <= now && left + kAllowanceBytes < before.queued;
    if (mOverBytes || behind) {
        mWaiting = backlog.waiting;
        mCarried = left - std::min(left, before.left);
        mCarriedInMs = now - std::min(now, before.at);
        return Verdict::kTooSlow;
    }
    return backlog.waiting <= kAllowanceBytes ? Verdict::kSend : Verdict::kWait;
}
