#pragma once
// The log lines about strangers. What a source did is told in one line per address and window,
// with its count; within a window at most a few addresses of one block (fairshare.h) get lines of
// their own and the rest of the block's are told in one line, so that a thousand addresses of a
// few networks make a few lines. What a single datagram from anywhere can cause (a request
// without its cookie, a ping) is counted for all sources together and told only when it comes as
// a flood: forged sources are countless, and every join asks for a cookie.
//
// Not thread-safe: the owner calls it under its own lock.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "systemlib/lograte.h"
#include "transport/admission/fairshare.h"

namespace RakNet {

// An IPv4 address (network byte order) as the lines name it.
std::string AddressText(uint32_t address);

class SourceLines {
public:
    // Addresses of one block with lines of their own in a window.
    static constexpr uint32_t kAddressesPerBlock = 4;

    // report(who, events): who is an address, or a block ("10.1.2.0/24").
    using Report = std::function<void(const std::string& who, uint32_t events)>;

    SourceLines(uint64_t windowMs, Report report);

    void Count(const Source& source, uint64_t nowMs);
    // Tells the counts of windows that have passed.
    void Flush(uint64_t nowMs);
    // From when Flush may have something to tell; UINT64_MAX when nothing is held.
    uint64_t NextFlush() const;

private:
    struct Block {
        uint64_t windowStart = 0;
        uint32_t lines = 0;  // addresses' lines this window
        uint32_t held = 0;   // events of the block's other addresses, told together
    };

    void Line(uint64_t key, uint32_t events);
    void TellBlock(uint64_t block, Block& held);

    uint64_t mWindowMs;
    Report mReport;
    uint64_t mNow = 0;
    uint64_t mNextBlockFlush = UINT64_MAX;
    std::unordered_map<uint64_t, Block> mBlocks;
    LogRateLimiter mAddresses;
};

// Events of all sources counted together: at most one line a window, and only for a window with
// more than floodAbove of them.
class FloodCount {
public:
    FloodCount(uint64_t windowMs, uint32_t floodAbove, std::function<void(uint32_t events)> report)
        : mWindowMs(windowMs), mFloodAbove(floodAbove), mReport(std::move(report)) {}

    void Count(uint64_t nowMs);
    void Flush(uint64_t nowMs);
    uint64_t NextFlush() const { return mEvents ? mWindowStart + mWindowMs : UINT64_MAX; }
    uint64_t WindowMs() const { return mWindowMs; }

private:
    uint64_t mWindowMs;
    uint32_t mFloodAbove;
    std::function<void(uint32_t)> mReport;
    uint64_t mWindowStart = 0;
    uint32_t mEvents = 0;
};

}  // namespace RakNet
