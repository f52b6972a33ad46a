#pragma once
// How many unconnected pings the peer answers: a budget for all sources together that refills at
// a steady rate, so that a flood of pings (whose sources cost nothing to forge) gets at most that
// many pongs a second, and the application hears of no more pings than were answered.
#include <cstdint>

#include "transport/gettime.h"

namespace RakNet {

inline constexpr uint32_t kPongsPerSecond = 256;

class PongBudget {
public:
    explicit PongBudget(uint32_t perSecond = kPongsPerSecond)
        : mPerSecond(perSecond), mTokens(uint64_t{perSecond} * 1000) {}

    // Whether one more pong may go out now; takes it from the budget when so.
    bool Take(Time now);

private:
    uint32_t mPerSecond;
    uint64_t mTokens;  // in thousandths of a pong, up to a second's worth
    Time mLast = 0;
};

}  // namespace RakNet
