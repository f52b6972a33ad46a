#pragma once
// Log lines that a peer's messages cause. While a thread handles a message of a peer it holds a
// PeerLogScope naming the peer, and the lines it writes through PEER_LOG meanwhile are the peer's:
// each passes the peer's limit and has its control characters escaped, so that whatever the peer
// sends, it can neither flood the log nor forge a line of it. Outside a scope PEER_LOG is LOG.
//
// The limit counts a peer's lines by their format: of one format, the first kBurst lines within a
// window are written, the rest are counted and told in one line once the window has passed (or
// with the next line of that format after it). The lines of an address count against its /24
// block as well, which writes kBlockBurst of a format a window: a sender with many addresses of a
// few networks writes a few lines, not a few per address. Lines the scripts print are no network
// lines and never pass here.
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "systemlib/logger.h"
#include "systemlib/lograte.h"

// Who caused a line: an identity the sender chose (a connection's GUID), or the IPv4 address it
// sent from. A sender can choose a fresh identity for every link or datagram, never a fresh
// address: what a sender has not yet shown itself to be (a link before its introduction, an
// unconnected datagram) is held to its address's limit.
struct PeerName {
    uint64_t value = 0;
    bool isAddress = false;  // value is an IPv4 address in network byte order
    bool isBlock = false;    // with isAddress: the address's /24 block, its last octet 0

    static PeerName Identity(uint64_t identity) { return PeerName{identity, false, false}; }
    static PeerName Address(uint32_t ipv4) { return PeerName{ipv4, true, false}; }
    // The /24 block of an address name.
    PeerName Block() const;
};

// Marks the lines this thread logs, until the scope ends, as caused by the peer. Scopes nest:
// the innermost names the peer.
class PeerLogScope {
public:
    // A sender's identity, such as a connection's GUID.
    explicit PeerLogScope(uint64_t peer);
    explicit PeerLogScope(PeerName peer);
    ~PeerLogScope();
    PeerLogScope(const PeerLogScope&) = delete;
    PeerLogScope& operator=(const PeerLogScope&) = delete;

    // The peer of this thread's innermost scope (its identity or address); false outside every
    // scope.
    static bool Current(uint64_t& peer);
    static bool Current(PeerName& peer);

private:
    const PeerLogScope* mOuter;
    PeerName mPeer;
};

// The limit itself, for the process's peer lines (and for tests, with a clock of their own).
class PeerLogLimiter {
public:
    static constexpr uint64_t kWindowMs = 10000;
    static constexpr uint32_t kBurst = 8;
    static constexpr uint32_t kBlockBurst = 16;
    // Peers and formats followed at once; past them one line a window counts the rest.
    static constexpr size_t kMaxKinds = 1024;

    explicit PeerLogLimiter(uint64_t windowMs = kWindowMs, uint32_t burst = kBurst, size_t maxKinds = kMaxKinds);

    // One line of the peer at nowMs (a monotonic millisecond clock): formatted, escaped and
    // written to the process's logger unless the peer's limit for the format is spent.
    void Write(PeerName peer, int level, uint32_t channels, const char* format, va_list args, uint64_t nowMs);
    void Write(uint64_t peer, int level, uint32_t channels, const char* format, va_list args, uint64_t nowMs) {
        Write(PeerName::Identity(peer), level, channels, format, args, nowMs);
    }
    // Tells the counts of windows that have passed. Cheap to call often.
    void Flush(uint64_t nowMs);
    size_t KindCount() const;
    // Forgets every peer's count without telling it: a fresh start (for tests, whose peers share
    // one loopback address).
    void Reset();

private:
    struct Kind {
        PeerName peer;
        const char* format;
        int level;
        uint32_t channels;
    };
    void Report(uint64_t key, uint32_t lines);
    void FlushLocked(uint64_t nowMs);
    // Counts the line against the limiter; false when its limit is spent.
    bool Count(LogRateLimiter& limiter, PeerName peer, const char* format, int level, uint32_t channels,
               uint64_t nowMs);

    mutable std::mutex mLock;
    LogRateLimiter mLimiter;
    LogRateLimiter mBlocks;
    std::unordered_map<uint64_t, Kind> mKinds;  // what each of the limiter's keys stands for
    uint64_t mWriting = 0;                      // the key of the line being written, else 0
};

// The process's limit of peer lines, on the steady clock.
PeerLogLimiter& GetPeerLogLimiter();
// Tells the counts of the process's peer lines whose window has passed.
void FlushPeerLog();

void PeerLog(int level, uint32_t channels, const char* format, ...) GLR_PRINTF_FORMAT(3, 4);
void PeerLogV(int level, uint32_t channels, const char* format, va_list args);

// LOG for the lines a peer's message may cause.
#define PEER_LOG(level, channels, ...) ::PeerLog((level), (channels), __VA_ARGS__)
