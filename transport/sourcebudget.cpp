#include "transport/sourcebudget.h"

#include <algorithm>

namespace RakNet {
namespace {

// A full table of sources is swept for sources whose share filled up again at most this often.
constexpr Time kSweepIntervalMs = 1000;

}  // namespace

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

bool RateBudget::Allows(Time now) {
    Refill(now);
    return mTokens >= 1000;
}

bool RateBudget::IsFull(Time now) const {
    const Time since = now > mLast ? now - mLast : 0;
    return mTokens + since * mPerSecond >= uint64_t{mBurst} * 1000;
}

bool SourceBudget::Take(uint32_t source, Time now) {
    auto share = mShares.find(source);
    if (share == mShares.end()) {
        if (mShares.size() >= mMaxSources && now >= mNextSweep) {
            // A source whose share filled up again is as good as new: nothing is lost with it.
            std::erase_if(mShares, [&](const auto& entry) { return entry.second.IsFull(now); });
            mNextSweep = now + kSweepIntervalMs;
        }
        if (mShares.size() >= mMaxSources) return false;
        share = mShares.emplace(source, RateBudget(mSharePerSecond, mShareBurst, now)).first;
    }
    // Within its share, a source still waits for the budget of all; past it, it takes nothing from
    // it. An answer the budget of all refused costs the share nothing.
    if (!share->second.Allows(now) || !mAll.Take(now)) return false;
    return share->second.Take(now);
}

}  // namespace RakNet
