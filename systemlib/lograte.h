#pragma once
// Log lines about one sender, at most a few per sender per window, so that a flood from outside
// cannot flood the log: the first events of a sender in its window (one, or the burst given) are
// reported at once; the events after them within the window are counted and reported together
// with the first event after the window, or by Flush once the window has passed.
//
// The table follows a bounded number of senders, and a sender keeps its place while its window
// runs: a flood from ever more senders cannot take it over, and cannot turn each event into a line
// by pushing out the senders before it. The events of senders past those followed are counted
// together and told in one line a window (SetOverflowReport), so that the lines stay bounded in all
// whatever the number of senders: at most maxSenders * (burst + 1) + 1 a window.
//
// Not thread-safe: the owner calls it under its own lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

// Events counted together: at most one line a window, and only for a window with more than
// floodAbove of them.
class FloodCount {
public:
    FloodCount(uint64_t windowMs, uint32_t floodAbove, std::function<void(uint32_t events)> report)
        : mWindowMs(windowMs), mFloodAbove(floodAbove), mReport(std::move(report)) {}

    void Count(uint64_t nowMs);
    void Flush(uint64_t nowMs);
    // Forgets the window's events without reporting.
    void Reset() { mEvents = 0; }
    uint64_t NextFlush() const { return mEvents ? mWindowStart + mWindowMs : UINT64_MAX; }
    uint64_t WindowMs() const { return mWindowMs; }

private:
    uint64_t mWindowMs;
    uint32_t mFloodAbove;
    std::function<void(uint32_t)> mReport;
    uint64_t mWindowStart = 0;
    uint32_t mEvents = 0;
};

class LogRateLimiter {
public:
    // report(sender, events) writes the line; events counts every event since the last line.
    using Report = std::function<void(uint64_t sender, uint32_t events)>;
    // Writes the line of the senders past those followed: their events within the window.
    using OverflowReport = std::function<void(uint32_t events)>;

    LogRateLimiter(uint64_t windowMs, Report report, size_t maxSenders = 256, uint32_t burst = 1);
    // The overflow count reports through this limiter: it stays where it was made.
    LogRateLimiter(const LogRateLimiter&) = delete;
    LogRateLimiter& operator=(const LogRateLimiter&) = delete;

    // One event of the sender at nowMs (any monotonic millisecond clock); true when it was
    // reported at once.
    bool Count(uint64_t sender, uint64_t nowMs);
    // Reports the senders whose window has passed with events not yet reported (and the count
    // of the senders past those followed), and forgets those that stayed silent for a whole
    // window. Cheap to call often.
    void Flush(uint64_t nowMs);
    // Whether the sender's events are followed one by one: it is known, or there is room for it
    // (senders whose window has passed make room). Past them Count adds to the overflow count.
    bool Follows(uint64_t sender, uint64_t nowMs);
    // How the overflow count is told; by default in a line of the limiter's own, which cannot
    // say what the events were: owners that can, say it.
    void SetOverflowReport(OverflowReport report) { mOverflowReport = std::move(report); }

    // Forgets every sender and the overflow count without reporting.
    void Reset();
    size_t SenderCount() const { return mSenders.size(); }
    size_t MaxSenders() const { return mMaxSenders; }
    bool Knows(uint64_t sender) const { return mSenders.count(sender) != 0; }
    // From when Flush may have something to do; UINT64_MAX while nothing is held.
    uint64_t NextFlush() const;

private:
    struct Entry {
        uint64_t windowStart = 0;
        uint32_t pending = 0;   // events since the last line
        uint32_t reported = 0;  // lines of this window
    };

    // Reports and restarts the senders whose window has passed, forgets the silent ones.
    void Sweep(uint64_t nowMs);
    void TellOverflow(uint32_t events);

    uint64_t mWindowMs;
    Report mReport;
    OverflowReport mOverflowReport;
    size_t mMaxSenders;
    uint32_t mBurst;
    uint64_t mNextFlush = 0;
    // No sender's window ends before it (it may end later: a window restarted by Count).
    uint64_t mFirstWindowEnd = UINT64_MAX;
    FloodCount mOverflow;
    std::unordered_map<uint64_t, Entry> mSenders;
};
