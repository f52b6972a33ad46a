#include "transport/pongbudget.h"

#include <algorithm>

namespace RakNet {

bool PongBudget::Take(Time now) {
    if (now > mLast) {
        // A second's worth at most: a quiet hour buys no burst of thousands.
        mTokens = std::min(uint64_t{mPerSecond} * 1000, mTokens + (now - mLast) * mPerSecond);
        mLast = now;
    }
    if (mTokens < 1000) return false;
    mTokens -= 1000;
    return true;
}

}  // namespace RakNet
