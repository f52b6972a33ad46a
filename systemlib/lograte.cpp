#include "systemlib/lograte.h"

#include <algorithm>
#include <utility>

LogRateLimiter::LogRateLimiter(uint64_t windowMs, Report report, size_t maxSenders, uint32_t burst)
    : mWindowMs(std::max<uint64_t>(windowMs, 1)),
      mReport(std::move(report)),
      mMaxSenders(std::max<size_t>(maxSenders, 1)),
      mBurst(std::max<uint32_t>(burst, 1)) {}

bool LogRateLimiter::Count(uint64_t sender, uint64_t nowMs) {
    const auto found = mSenders.find(sender);
    if (found == mSenders.end()) {
        if (mSenders.size() >= mMaxSenders) EvictOldest();
        mSenders.emplace(sender, Entry{nowMs, 0, 1});
        mReport(sender, 1);
        return true;
    }
    Entry& entry = found->second;
    if (nowMs - entry.windowStart >= mWindowMs) {
        const uint32_t events = entry.pending + 1;
        entry = Entry{nowMs, 0, 1};
        mReport(sender, events);
        return true;
    }
    // Within the burst nothing is pending: an event is counted only once the burst is spent.
    if (entry.reported < mBurst) {
        ++entry.reported;
        mReport(sender, 1);
        return true;
    }
    if (entry.pending < UINT32_MAX) ++entry.pending;
    return false;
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
            // The new window starts with a line: its burst has one line less.
            entry = Entry{nowMs, 0, 1};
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
