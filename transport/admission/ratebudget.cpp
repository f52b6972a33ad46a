#include "transport/admission/ratebudget.h"

#include <algorithm>

namespace RakNet {

void RateBudget::Refill(Time now) {
    if (now <= mLast) return;
    // Up to the burst: a quiet hour buys no burst of thousands.
    mTokens = std::min(uint64_t{mBurst} * 1000, mTokens + (now - mLast) * mPerSecond);
    mLast = now;
}

bool RateBudget::Take(Time now) {
    Refill(now);
    if (mTokens < 1000) return false;
    mTokens -= 1000;
    return true;
}

}  // namespace RakNet
