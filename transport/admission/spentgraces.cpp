#include "transport/admission/spentgraces.h"

namespace RakNet {

void SpentGraces::Remember(uint64_t key, Time now) {
    const auto [since, fresh] = mSince.try_emplace(key, now);
    if (!fresh) {
        mBySince.erase({since->second, key});
        since->second = now;
    }
    mBySince.emplace(now, key);
    // Those past the memory, and the longest remembered past the bound, are forgotten.
    while (!mBySince.empty() && (mBySince.size() > kRemembered || mBySince.begin()->first + kMemoryMs <= now)) {
        mSince.erase(mBySince.begin()->second);
        mBySince.erase(mBySince.begin());
    }
}

bool SpentGraces::Spent(uint64_t key, Time now) const {
    const auto since = mSince.find(key);
    return since != mSince.end() && now < since->second + kMemoryMs;
}

}  // namespace RakNet
