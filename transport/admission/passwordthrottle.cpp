/*
 * Counts failures per source in a table of windows, each running from its first failure.
 * CountFailure starts, renews and counts the windows, and IsThrottled only reads them. A queue of
 * window starts lets EvictOldest find the oldest window without searching the table.
 */
#include "transport/admission/passwordthrottle.h"

#include <algorithm>

namespace RakNet {

bool PasswordThrottle::IsThrottled(uint32_t source, Time now) const {
    const auto found = mSources.find(source);
    // Ten failures still pass and the eleventh throttles; at exactly 60000 ms the window no longer
    // counts, though its record stays.
    return found != mSources.end() && now - found->second.start < kPasswordWindowMs &&
           found->second.failures > kWrongPasswordsPerMinute;
}

void PasswordThrottle::CountFailure(uint32_t source, Time now) {
    auto found = mSources.find(source);
    if (found == mSources.end()) {
        while (mSources.size() >= mMaxSources) EvictOldest();
        found = mSources.emplace(source, Window{now, 0}).first;
        mStarts.emplace_back(now, source);
    }
    Window& window = found->second;
    if (now - window.start >= kPasswordWindowMs) {
        window = Window{now, 0};
        mStarts.emplace_back(now, source);
    }
    // Stops at the top: a wrap to 0 would lift the refusal.
    if (window.failures < UINT32_MAX) ++window.failures;
    // Windows that start again leave their old entries behind: now and then the list is made anew.
    if (mStarts.size() > 2 * mMaxSources) {
        mStarts.clear();
        for (const auto& [counted, held] : mSources) mStarts.emplace_back(held.start, counted);
        // The hash table yields no order, and EvictOldest takes the front as the oldest.
        std::sort(mStarts.begin(), mStarts.end());
    }
}

void PasswordThrottle::EvictOldest() {
    while (!mStarts.empty()) {
        const auto [start, source] = mStarts.front();
        mStarts.pop_front();
        const auto found = mSources.find(source);
        if (found == mSources.end() || found->second.start != start) continue;
        mSources.erase(found);
        return;
    }
}

}  // namespace RakNet
