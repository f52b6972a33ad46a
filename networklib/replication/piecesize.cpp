/*
 * Sizes each piece by how the last one fared. Given marks one as out; Look, run on later passes,
 * fixes the count that ends it, times its acknowledgement and lets the next go.
 */
#include "networklib/replication/piecesize.h"

#include <algorithm>

void PieceSize::Given(RakNet::Time now) {
    mOut = true;
    mGivenAt = now;
    mAcknowledgedAtGiving = mAcknowledged;
    mEnd = 0;
}

void PieceSize::Look(const RakNet::RakPeer::SendBacklog& backlog, RakNet::Time now) {
    mAcknowledged = std::max(mAcknowledged, backlog.acknowledged);
    if (!mOut) return;
    // The piece went out at the end of the pass that gave it.
    if (mEnd == 0) mEnd = backlog.queued;
    const RakNet::Time took = now - std::min(now, mGivenAt);
    if (mAcknowledged < mEnd) {
        if (took <= kGiveUpMs) return;
        mBytes = std::max(mBytes / 2, kFirstBytes);
        mOut = false;
        return;
    }
    mSoonest = std::min(mSoonest, took);
    if (took <= mSoonest + kSoonMs)
        mBytes = std::min(2 * mBytes, kLargestBytes);
    else if (took > mSoonest + kLongMs)
        mBytes = std::max(mBytes / 2, kFirstBytes);
    const uint64_t carried = mAcknowledged - mAcknowledgedAtGiving;
    // With mBytes just doubled from 2048 to 4096, 100000 bytes carried meanwhile raise the next
    // piece to 50000.
    mBytes = std::clamp(std::max(mBytes, carried / 2), kFirstBytes, kLargestBytes);
    mOut = false;
}
