#pragma once
// Log lines about one sender, at most a few per sender per window, so that a flood from outside
// cannot flood the log: the first events of a sender in its window (one, or the burst given) are
// reported at once; the events after them within the window are counted and reported together
// with the first event after the window, or by Flush once the window has passed. The table holds
// a bounded number of senders: a flood from ever new senders pushes out the one silent longest,
// whose count is reported then.
//
// Not thread-safe: the owner calls it under its own lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

class LogRateLimiter {
public:
    // report(sender, events) writes the line; events counts every event since the last line.
    using Report = std::function<void(uint64_t sender, uint32_t events)>;

    LogRateLimiter(uint64_t windowMs, Report report, size_t maxSenders = 256, uint32_t burst = 1);

    // One event of the sender at nowMs (any monotonic millisecond clock); true when it was
    // reported at once.
    bool Count(uint64_t sender, uint64_t nowMs);
    // Reports the senders whose window has passed with events not yet reported, and forgets
    // those that stayed silent for a whole window. Cheap to call often.
    void Flush(uint64_t nowMs);

    // Forgets every sender without reporting.
    void Reset() { mSenders.clear(); }
    size_t SenderCount() const { return mSenders.size(); }
    bool Knows(uint64_t sender) const { return mSenders.count(sender) != 0; }
    // From when Flush may have something to do; UINT64_MAX while no sender is known.
    uint64_t NextFlush() const { return mSenders.empty() ? UINT64_MAX : mNextFlush; }

private:
    struct Entry {
        uint64_t windowStart = 0;
        uint32_t pending = 0;   // events since the last line
        uint32_t reported = 0;  // lines of this window
    };

    void EvictOldest();

    uint64_t mWindowMs;
    Report mReport;
    size_t mMaxSenders;
    uint32_t mBurst;
    uint64_t mNextFlush = 0;
    std::unordered_map<uint64_t, Entry> mSenders;
};
