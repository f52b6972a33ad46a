#pragma once
// What answering strangers may cost. A request to open a link without its cookie and a ping are
// each answered with a datagram, and under a flood the kernel's sends of those answers are most of
// what the network thread does (reading and gating a request cost a fraction of its answer). So
// at most kAnswersPerSecond answers leave a second (a budget spent as they go), and under a flood
// the sources share them rather than whoever asks first taking them all:
//
//  - Requests are counted by the source's block (an IPv4 /24) in one of kBuckets buckets, chosen by
//    a keyed hash that an attacker cannot aim at a client's bucket.
//  - At the end of each second, half of the budget is shared out by what each bucket asked: a
//    bucket that asked less than an even share keeps what it asked, and what is left is shared
//    evenly among the others (the share is the most a bucket gets).
//  - The next second, a request from a bucket that asked more than the share the second before,
//    or has asked more this second, is answered at random with the odds of the share over what it
//    asks: the more of what it asked the second before and the rate it has asked at this second.
//
// A flood from a few blocks thus leaves every other block all its answers (and one that moves to
// new blocks is held to the share there at once, past its first share), and a flood from everywhere
// leaves each request the flood's own odds: nobody is starved for asking late, and a client that
// asks again is answered at those odds each time. The shares give out half of the budget, so that
// the budget itself, which is spent first come, has room for whatever they let through: it decides
// only in a flood's first second, before there are shares. A request costs a keyed hash and a draw;
// the share is worked out once a second (a sort of the buckets' counts).
#include <array>
#include <cstdint>

#include "transport/admission/ratebudget.h"
#include "transport/admission/siphash.h"
#include "transport/admission/tiebreak.h"
#include "transport/gettime.h"

namespace RakNet {

// A join asks for a cookie or two: this answers thousands of joins a second, and at a few
// microseconds a send (loopback's dearest, where the kernel also answers for a port nobody holds)
// costs a core under a tenth of its time.
inline constexpr uint32_t kAnswersPerSecond = 20000;

class AnswerShare {
public:
    static constexpr size_t kBuckets = 4096;
    static constexpr Time kWindowMs = 1000;

    // The bucket key from the kernel's generator.
    explicit AnswerShare(uint32_t perSecond = kAnswersPerSecond);

    // Whether a stranger of that block may be answered now; counts the request either way.
    bool Take(uint64_t block, Time now);

private:
    size_t BucketOf(uint64_t block) const;
    // At the end of a second: the share, from what that second asked.
    void Turn(Time now);

    double mShared;  // the part of the budget the shares give out each second
    SipKey mKey;
    TieBreak mDraw;
    RateBudget mBudget;
    Time mWindowStart = 0;
    double mShare;
    std::array<uint32_t, kBuckets> mAsked{};
    std::array<uint32_t, kBuckets> mAskedBefore{};
};

}  // namespace RakNet
