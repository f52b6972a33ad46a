#pragma once
// Log lines that a peer's messages cause. While a thread handles a message of a peer it holds a
// PeerLogScope naming the peer, and the lines it writes through PEER_LOG meanwhile are the peer's:
// each passes the peer's limit and has its control characters escaped, so that whatever the peer
// sends, it can neither flood the log nor forge a line of it. Outside a scope PEER_LOG is LOG.
//
// The limit counts a peer's lines by their format: of one format, the first kBurst lines within a
// window are written, the rest are counted and told in one line once the window has passed (or
// with the next line of that format after it). Lines the scripts print are no network lines and
// never pass here.
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "systemlib/logger.h"
#include "systemlib/lograte.h"

// Marks the lines this thread logs, until the scope ends, as caused by the peer (a sender's
// identity, such as a connection's GUID). Scopes nest: the innermost names the peer.
class PeerLogScope {
public:
    explicit PeerLogScope(uint64_t peer);
    ~PeerLogScope();
    PeerLogScope(const PeerLogScope&) = delete;
    PeerLogScope& operator=(const PeerLogScope&) = delete;

    // The peer of this thread's innermost scope; false outside every scope.
    static bool Current(uint64_t& peer);

private:
    const PeerLogScope* mOuter;
    uint64_t mPeer;
};

// The limit itself, for the process's peer lines (and for tests, with a clock of their own).
class PeerLogLimiter {
public:
    static constexpr uint64_t kWindowMs = 10000;
    static constexpr uint32_t kBurst = 8;
    // Peers and formats followed at once; a flood of new peers pushes out the quietest.
    static constexpr size_t kMaxKinds = 1024;

    explicit PeerLogLimiter(uint64_t windowMs = kWindowMs, uint32_t burst = kBurst, size_t maxKinds = kMaxKinds);

    // One line of the peer at nowMs (a monotonic millisecond clock): formatted, escaped and
    // written to the process's logger unless the peer's limit for the format is spent.
    void Write(uint64_t peer, int level, uint32_t channels, const char* format, va_list args, uint64_t nowMs);
    // Tells the counts of windows that have passed. Cheap to call often.
    void Flush(uint64_t nowMs);
    size_t KindCount() const;

private:
    struct Kind {
        uint64_t peer;
        const char* format;
        int level;
        uint32_t channels;
    };
    void Report(uint64_t key, uint32_t lines);
    void FlushLocked(uint64_t nowMs);

    mutable std::mutex mLock;
    LogRateLimiter mLimiter;
    std::unordered_map<uint64_t, Kind> mKinds;  // what each of the limiter's keys stands for
    uint64_t mWriting = 0;                      // the key of the line being written, else 0
};

// The process's limit of peer lines, on the steady clock.
PeerLogLimiter& GetPeerLogLimiter();
// Tells the counts of the process's peer lines whose window has passed.
void FlushPeerLog();

void PeerLog(int level, uint32_t channels, const char* format, ...) GLR_PRINTF_FORMAT(3, 4);

// LOG for the lines a peer's message may cause.
#define PEER_LOG(level, channels, ...) ::PeerLog((level), (channels), __VA_ARGS__)
