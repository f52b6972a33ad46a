#pragma once
// The pieces a connection's constructions go out in through a link: a piece once the link has
// carried the last (its other side acknowledged it), so that a thin line's own queue is not
// stuffed with what it takes seconds to carry, ahead of the updates of what its player sees.
// Each piece is sized by how soon the other side acknowledged the last one beyond the soonest
// seen (which is mostly the link's round trip): within a quarter of a second, the next is twice
// as large; beyond a second, half as large. A thin line so gets its player's surroundings in the
// first seconds and the rest behind them, and a fast link everything within a few round trips.
// A link busy with updates as well (of what moves round its player) acknowledges a piece only
// after what went before it: a piece is then at least half of what the link carried while the
// last one was under way, so that the constructions keep a fair share of the link.
//
// How soon a piece left would not tell: the link takes at once as much as its window holds, and a
// thin line's own queue holds seconds more.
#include <cstdint>

#include "transport/gettime.h"
#include "transport/rakpeer.h"

class PieceSize {
public:
    static constexpr uint64_t kFirstBytes = 2048;
    static constexpr uint64_t kLargestBytes = 512 * 1024;
    static constexpr RakNet::Time kSoonMs = 250;
    static constexpr RakNet::Time kLongMs = 1000;
    // A piece never acknowledged as far as the link's counts tell (they are exact only when the
    // link was not busy at the look) is given up on after this long: the next one goes.
    static constexpr RakNet::Time kGiveUpMs = 10000;

    uint64_t Bytes() const { return mBytes; }
    // Whether a piece may go: the last one given was carried (or given up on).
    bool Ready() const { return !mOut; }
    // A piece that left some replicas for later was given now: the next waits for it.
    void Given(RakNet::Time now);
    // A look at the link, every pass: the piece out is carried once the other side has
    // acknowledged all that was queued for the link at the first look after it was given.
    void Look(const RakNet::RakPeer::SendBacklog& backlog, RakNet::Time now);

private:
    uint64_t mBytes = kFirstBytes;
    // The most the other side was seen to have acknowledged (a count out of reach tells none).
    uint64_t mAcknowledged = 0;
    bool mOut = false;
    RakNet::Time mGivenAt = 0;
    uint64_t mAcknowledgedAtGiving = 0;
    uint64_t mEnd = 0;  // 0: not known yet
    RakNet::Time mSoonest = UINT64_MAX;
};
