#include "systemlib/lograte.h"

#include <algorithm>
#include <utility>

LogRateLimiter::LogRateLimiter(uint64_t windowMs, Report report, size_t maxSenders)
    : mWindowMs(std::max<uint64_t>(windowMs, 1)),
      mReport(std::move(report)),
      mMaxSenders(std::max<size_t>(maxSenders, 1)) {}

void LogRateLimiter::Count(uint64_t sender, uint64_t nowMs) {
    const auto found = mSenders.find(sender);
    if (found == mSenders.end()) {
        if (mSenders.size() >= mMaxSenders) EvictOldest();
        mSenders.emplace(sender, Entry{nowMs, 0});
        mReport(sender, 1);
        return;
    }
    Entry& entry = found->second;
    if (nowMs - entry.windowStart >= mWindowMs) {
        const uint32_t events = entry.pending + 1;
        entry = Entry{nowMs, 0};
        mReport(sender, events);
        return;
    }
    if (entry.pending < UINT32_MAX) ++entry.pending;
}

void LogRateLimiter::Flush(uint64_t nowMs) {
    if (nowMs < mNextFlush) return;
    // A line is at most a quarter window late; the table is walked no more often than that.
    mNextFlush = nowMs + std::max<uint64_t>(mWindowMs / 4, 1);
    for (auto it = mSenders.begin(); it != mSenders.end();) {
        Entry& entry = it->second;
        if (nowMs - entry.windowStart < mWindowMs) {
            ++it;
        } else if (entry.pending == 0) {
            it = mSenders.erase(it);
        } else {
            const uint32_t events = entry.pending;
            entry = Entry{nowMs, 0};
            mReport(it->first, events);
            ++it;
        }
    }
}

void LogRateLimiter::EvictOldest() {
    auto oldest = mSenders.begin();
    for (auto it = mSenders.begin(); it != mSenders.end(); ++it)
        if (it->second.windowStart < oldest->second.windowStart) oldest = it;
    if (oldest == mSenders.end()) return;
    const auto [sender, entry] = *oldest;
    mSenders.erase(oldest);
    if (entry.pending > 0) mReport(sender, entry.pending);
}
