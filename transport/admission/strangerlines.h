#pragma once
// The log lines about strangers. What a source did is told in one line per address and window,
// with its count; within a window at most a few addresses of one block (fairshare.h) get lines of
// their own and the rest of the block's are told in one line, so that a thousand addresses of a
// few networks make a few lines. What a single datagram from anywhere can cause (a request
// without its cookie, a ping) is counted for all sources together and told only when it comes as
// a flood: forged sources are countless, and every join asks for a cookie.
//
// The lines are bounded in all, whatever the number of sources: the lines follow as many
// addresses and blocks as make about kFollowedPerMinute lines a minute (all of them for a
// minute's window, a sixth for ten seconds'), each keeping its place while its window runs, and
// the events of the sources past them are told in one line a window, from "other sources".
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
    // Addresses (and blocks) followed for a minute's window; shorter windows follow fewer.
    static constexpr size_t kFollowedPerMinute = 1024;
    // Who the line of the sources past those followed names.
    static constexpr const char* kOtherSources = "other sources";

    // report(who, events): who is an address, a block ("10.1.2.0/24") or kOtherSources.
    using Report = std::function<void(const std::string& who, uint32_t events)>;

    SourceLines(uint64_t windowMs, Report report);

    void Count(const Source& source, uint64_t nowMs);
    // Tells the counts of windows that have passed.
    void Flush(uint64_t nowMs);
    // From when Flush may have something to tell; UINT64_MAX when nothing is held.
    uint64_t NextFlush() const;
    // How many addresses, and how many blocks, the lines follow at once.
    size_t Followed() const { return mFollowed; }

private:
    struct Block {
        uint64_t windowStart = 0;
        uint32_t lines = 0;  // addresses' lines this window
        uint32_t held = 0;   // events of the block's other addresses, told together
    };

    // An address's line, as its limiter lets it through.
    void Line(uint64_t key, uint32_t events);
    // The block's entry in its current window (the count of the one before told); null when the
    // blocks followed leave no room for it.
    Block* Current(uint64_t block);
    void Hold(Block& block, uint32_t events);
    void TellBlock(uint64_t block, Block& held);
    // Tells the held counts of the blocks whose window has passed and forgets those.
    void SweepBlocks(uint64_t nowMs);

    uint64_t mWindowMs;
    size_t mFollowed;
    Report mReport;
    uint64_t mNow = 0;
    uint64_t mNextBlockSweep = 0;
    uint64_t mFirstBlockWindowEnd = UINT64_MAX;  // no block's window ends before it
    std::unordered_map<uint64_t, Block> mBlocks;
    LogRateLimiter mAddresses;
    FloodCount mOthers;
};

}  // namespace RakNet
