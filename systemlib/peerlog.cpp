#include "systemlib/peerlog.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "systemlib/logtext.h"

namespace {

thread_local const PeerLogScope* tInnermost = nullptr;

uint64_t SteadyMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One key for a peer and a format (formats are the program's own constants: their addresses tell
// them apart). Never 0, which stands for no line.
uint64_t KeyOf(PeerName peer, const char* format) {
    // Addresses, blocks and identities are kept apart: an identity chosen to match an address's
    // number takes nothing of that address's limit.
    uint64_t key = peer.value ^ (reinterpret_cast<uintptr_t>(format) * 0x9E3779B97F4A7C15ull);
    if (peer.isAddress) key = ~key * 0xD6E8FEB86659FD93ull;
    if (peer.isBlock) key = (key ^ 0x5DEECE66Dull) * 0x94D049BB133111EBull;
    key ^= key >> 31;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 29;
    return key ? key : 1;
}

}  // namespace

PeerName PeerName::Block() const {
    // In network byte order the last octet is the last byte.
    uint32_t block = static_cast<uint32_t>(value);
    reinterpret_cast<uint8_t*>(&block)[3] = 0;
    return PeerName{block, true, true};
}

PeerLogScope::PeerLogScope(uint64_t peer) : PeerLogScope(PeerName::Identity(peer)) {}

PeerLogScope::PeerLogScope(PeerName peer) : mOuter(tInnermost), mPeer(peer) { tInnermost = this; }

PeerLogScope::~PeerLogScope() { tInnermost = mOuter; }

bool PeerLogScope::Current(PeerName& peer) {
    if (!tInnermost) return false;
    peer = tInnermost->mPeer;
    return true;
}

bool PeerLogScope::Current(uint64_t& peer) {
    PeerName name;
    if (!Current(name)) return false;
    peer = name.value;
    return true;
}

PeerLogLimiter::PeerLogLimiter(uint64_t windowMs, uint32_t burst, size_t maxKinds)
    : mLimiter(
          windowMs, [this](uint64_t key, uint32_t lines) { Report(key, lines); }, maxKinds, burst),
      mBlocks(
          windowMs, [this](uint64_t key, uint32_t lines) { Report(key, lines); }, maxKinds,
          std::max(burst, kBlockBurst)) {
    // Past the peers followed, one line a window counts what the others would have written.
    for (LogRateLimiter* limiter : {&mLimiter, &mBlocks})
        limiter->SetOverflowReport([window = windowMs / 1000](uint32_t lines) {
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                "[Peer] %u more lines of other peers within %llu s were not logged", lines,
                static_cast<unsigned long long>(window));
        });
}

bool PeerLogLimiter::Count(LogRateLimiter& limiter, PeerName peer, const char* format, int level, uint32_t channels,
                           uint64_t nowMs) {
    const uint64_t key = KeyOf(peer, format);
    mKinds[key] = Kind{peer, format, level, channels};
    mWriting = key;
    const bool write = limiter.Count(key, nowMs);
    mWriting = 0;
    // A kind past those followed went into the limiter's count of the others: nothing to name.
    if (!write && !limiter.Knows(key)) mKinds.erase(key);
    return write;
}

void PeerLogLimiter::Write(PeerName peer, int level, uint32_t channels, const char* format, va_list args,
                           uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(mLock);
    // A line its block's limit holds back is counted there alone: the block's line tells it.
    const bool write = (!peer.isAddress || Count(mBlocks, peer.Block(), format, level, channels, nowMs)) &&
                       Count(mLimiter, peer, format, level, channels, nowMs);
    if (write) {
        char line[Logger::kLineBufferSize];
        std::vsnprintf(line, sizeof line, format, args);
        LOG(level, channels, "%s", LogLineText(line).c_str());
    }
    // A flood of new kinds also ends windows, not only the network's frames.
    if (nowMs >= std::min(mLimiter.NextFlush(), mBlocks.NextFlush())) FlushLocked(nowMs);
}

void PeerLogLimiter::Flush(uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(mLock);
    FlushLocked(nowMs);
}

void PeerLogLimiter::FlushLocked(uint64_t nowMs) {
    mLimiter.Flush(nowMs);
    mBlocks.Flush(nowMs);
    // The limiters forget kinds that stayed quiet for a window, or that a flood pushed out.
    if (mKinds.size() > mLimiter.SenderCount() + mBlocks.SenderCount())
        std::erase_if(mKinds, [this](const auto& kind) {
            return !mLimiter.Knows(kind.first) && !mBlocks.Knows(kind.first);
        });
}

void PeerLogLimiter::Reset() {
    std::lock_guard<std::mutex> lock(mLock);
    mLimiter.Reset();
    mBlocks.Reset();
    mKinds.clear();
}

size_t PeerLogLimiter::KindCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLimiter.SenderCount() + mBlocks.SenderCount();
}

void PeerLogLimiter::Report(uint64_t key, uint32_t lines) {
    // The line being written is written by Write itself: what is told here is what was not.
    const uint32_t dropped = key == mWriting ? lines - 1 : lines;
    const auto found = mKinds.find(key);
    if (dropped == 0 || found == mKinds.end()) return;
    const Kind& kind = found->second;
    if (kind.peer.isAddress) {
        // In network byte order: the first octet is the first byte.
        const uint32_t ipv4 = static_cast<uint32_t>(kind.peer.value);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&ipv4);
        LOG(kind.level, kind.channels, "[Peer] %u more lines like \"%s\" from %u.%u.%u.%u%s were not logged", dropped,
            LogLineText(kind.format).c_str(), bytes[0], bytes[1], bytes[2], bytes[3], kind.peer.isBlock ? "/24" : "");
        return;
    }
    LOG(kind.level, kind.channels, "[Peer] %u more lines like \"%s\" from <%" PRIu64 "> were not logged", dropped,
        LogLineText(kind.format).c_str(), kind.peer.value);
}

PeerLogLimiter& GetPeerLogLimiter() {
    static PeerLogLimiter limiter;
    return limiter;
}

void FlushPeerLog() { GetPeerLogLimiter().Flush(SteadyMs()); }

void PeerLog(int level, uint32_t channels, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PeerLogV(level, channels, format, args);
    va_end(args);
}

void PeerLogV(int level, uint32_t channels, const char* format, va_list args) {
    PeerName peer;
    if (PeerLogScope::Current(peer)) {
        GetPeerLogLimiter().Write(peer, level, channels, format, args, SteadyMs());
    } else if (Logger* logger = GetLogger()) {
        logger->LogV(level, channels, format, args);
    }
}
