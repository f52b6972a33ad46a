/*
 * Decides for each event whether its log line goes out now, is held as a count, or joins the
 * shared count of senders without a place. LogRateLimiter::Count makes that choice; Sweep, reached
 * from Flush or from Follows when the table is full, closes the windows that have run out. The
 * owner has to keep calling Flush, since no timer here brings out held counts. Reports run inside
 * these calls, in Sweep even during the table walk, so a report must not call back into the
 * limiter.
 */
#include "systemlib/lograte.h"

#include <algorithm>
#include <utility>

#include "systemlib/logger.h"

// Zero arguments are raised to 1. mOverflow is built from mWindowMs, so that member has to stay
// declared before it.
LogRateLimiter::LogRateLimiter(uint64_t windowMs, Report report, size_t maxSenders, uint32_t burst)
    : mWindowMs(std::max<uint64_t>(windowMs, 1)),
      mReport(std::move(report)),
      mMaxSenders(std::max<size_t>(maxSenders, 1)),
      mBurst(std::max<uint32_t>(burst, 1)),
      mOverflow(mWindowMs, 0, [this](uint32_t events) { TellOverflow(events); }) {}

void FloodCount::Count(uint64_t nowMs) {
    // An expired window is closed first, so that this event opens a new one instead of joining it.
    Flush(nowMs);
    if (mEvents == 0) mWindowStart = nowMs;
    if (mEvents < UINT32_MAX) ++mEvents;
}

void FloodCount::Flush(uint64_t nowMs) {
    // The subtraction is unsigned: a clock that went backwards would look like a window long past.
    if (mEvents == 0 || nowMs - mWindowStart < mWindowMs) return;
    if (mEvents > mFloodAbove) mReport(mEvents);
    mEvents = 0;
}

bool LogRateLimiter::Follows(uint64_t sender, uint64_t nowMs) {
    if (mSenders.size() < mMaxSenders || mSenders.count(sender) != 0) return true;
    // Only a sender whose window has passed gives way; the walk waits until one may have.
    if (nowMs >= mFirstWindowEnd) Sweep(nowMs);
    return mSenders.size() < mMaxSenders;
}

bool LogRateLimiter::Count(uint64_t sender, uint64_t nowMs) {
    const auto found = mSenders.find(sender);
    if (found == mSenders.end()) {
        if (!Follows(sender, nowMs)) {
            mOverflow.Count(nowMs);
            return false;
        }
        mSenders.emplace(sender, Entry{nowMs, 0, 1});
        mFirstWindowEnd = std::min(mFirstWindowEnd, nowMs + mWindowMs);
        mReport(sender, 1);
        return true;
    }
    Entry& entry = found->second;
    if (nowMs - entry.windowStart >= mWindowMs) {
        // With a window of 1000 ms and a burst of 1, events at 0, 200, 700 and 1100 report 1,
        // nothing, nothing, then 2 pending + 1 = 3.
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
    mOverflow.Flush(nowMs);
    if (nowMs < mNextFlush) return;
    // A line is at most a quarter window late; the table is walked no more often than that.
    mNextFlush = nowMs + std::max<uint64_t>(mWindowMs / 4, 1);
    if (nowMs >= mFirstWindowEnd) Sweep(nowMs);
}

void LogRateLimiter::Sweep(uint64_t nowMs) {
    // Rebuilt from the entries that stay; an empty table leaves it at UINT64_MAX, so no walk is
    // due.
    mFirstWindowEnd = UINT64_MAX;
    for (auto it = mSenders.begin(); it != mSenders.end();) {
        Entry& entry = it->second;
        if (nowMs - entry.windowStart < mWindowMs) {
            mFirstWindowEnd = std::min(mFirstWindowEnd, entry.windowStart + mWindowMs);
            ++it;
        } else if (entry.pending == 0) {
            it = mSenders.erase(it);
        } else {
            const uint32_t events = entry.pending;
            // The new window starts with a line: its burst has one line less.
            entry = Entry{nowMs, 0, 1};
            mFirstWindowEnd = std::min(mFirstWindowEnd, nowMs + mWindowMs);
            mReport(it->first, events);
            ++it;
        }
    }
}

void LogRateLimiter::TellOverflow(uint32_t events) {
    if (mOverflowReport) {
        mOverflowReport(events);
        return;
    }
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
        "[Log] %u more event(s) within %llu s came from senders past the %zu whose lines this log follows", events,
        static_cast<unsigned long long>(mWindowMs / 1000), mMaxSenders);
}

void LogRateLimiter::Reset() {
    mSenders.clear();
    mFirstWindowEnd = UINT64_MAX;
    mOverflow.Reset();
}

uint64_t LogRateLimiter::NextFlush() const {
    const uint64_t overflow = mOverflow.NextFlush();
    // Flush sweeps only when both times are reached, hence the later of the two.
    const uint64_t senders = mSenders.empty() ? UINT64_MAX : std::max(mNextFlush, mFirstWindowEnd);
    return std::min(overflow, senders);
}
