#pragma once
// A budget of events a second: up to a burst at once, then a steady rate.
#include <cstdint>

#include "transport/gettime.h"

namespace RakNet {

class RateBudget {
public:
    explicit RateBudget(uint32_t perSecond, uint32_t burst = 0, Time now = 0)
        : mPerSecond(perSecond), mBurst(burst ? burst : perSecond), mTokens(uint64_t{mBurst} * 1000), mLast(now) {}

    // Whether one more may go now; takes it from the budget when so.
    bool Take(Time now);

private:
    void Refill(Time now);

    uint32_t mPerSecond;
    uint32_t mBurst;
    uint64_t mTokens;  // in thousandths, up to the burst
    Time mLast;
};

}  // namespace RakNet
