#pragma once
// How many answers the peer gives strangers, for what a single datagram from any address can ask
// (an unconnected ping, a request to open a link without its cookie): each source address has a
// small share, and what its share allows is taken from a budget for all sources together. One
// address, however steady or fast, gets no more than its share, so it cannot spend the budget
// others are answered from; the budget bounds what many sources cost together. A source whose
// share has filled up again is forgotten; while the table of sources is full of busy ones, a new
// source is not answered (forged sources are countless; the sources already known keep theirs).
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "transport/gettime.h"

namespace RakNet {

// Unconnected pings: a joining client pings five times a second, a browser once per server.
inline constexpr uint32_t kPongsPerSecond = 256;
inline constexpr uint32_t kPongShareBurst = 16;
inline constexpr uint32_t kPongSharePerSecond = 8;
// Cookies for requests to open a link: a client needs one per attempt and its retries.
inline constexpr uint32_t kCookieRepliesPerSecond = 1024;
inline constexpr uint32_t kCookieShareBurst = 16;
inline constexpr uint32_t kCookieSharePerSecond = 8;

// Up to burst at once, then perSecond.
class RateBudget {
public:
    explicit RateBudget(uint32_t perSecond, uint32_t burst = 0, Time now = 0)
        : mPerSecond(perSecond), mBurst(burst ? burst : perSecond), mTokens(uint64_t{mBurst} * 1000), mLast(now) {}

    // Whether one more may go now; takes it from the budget when so.
    bool Take(Time now);
    // Whether one more may go now, taking nothing.
    bool Allows(Time now);
    // Whether the budget has filled up again since its last use.
    bool IsFull(Time now) const;

private:
    void Refill(Time now);

    uint32_t mPerSecond;
    uint32_t mBurst;
    uint64_t mTokens;  // in thousandths, up to the burst
    Time mLast;
};

class SourceBudget {
public:
    SourceBudget(uint32_t perSecond, uint32_t shareBurst, uint32_t sharePerSecond, size_t maxSources = 1024)
        : mAll(perSecond), mShareBurst(shareBurst), mSharePerSecond(sharePerSecond), mMaxSources(maxSources) {}

    // Whether the source may be answered once more now (its share, then the budget of all).
    bool Take(uint32_t source, Time now);

private:
    RateBudget mAll;
    uint32_t mShareBurst;
    uint32_t mSharePerSecond;
    size_t mMaxSources;
    Time mNextSweep = 0;
    std::unordered_map<uint32_t, RateBudget> mShares;
};

}  // namespace RakNet
