#include "transport/admission/strangerlines.h"

#include <algorithm>

#include "transport/systemaddress.h"

namespace RakNet {
namespace {

// An address and whether it is a block of its own, as one key.
uint64_t KeyOf(const Source& source) { return (uint64_t{IsOwnBlock(source.block)} << 32) | source.address; }

Source SourceOf(uint64_t key) {
    const auto address = static_cast<uint32_t>(key);
    return (key >> 32) != 0 ? OwnSource(address) : NetworkSource(address);
}

// As many as make about kFollowedPerMinute lines a minute: a followed source writes one a window.
size_t FollowedFor(uint64_t windowMs) {
    const uint64_t followed = SourceLines::kFollowedPerMinute * std::max<uint64_t>(windowMs, 1) / 60000;
    return static_cast<size_t>(std::clamp<uint64_t>(followed, SourceLines::kAddressesPerBlock,
                                                    SourceLines::kFollowedPerMinute));
}

}  // namespace

std::string AddressText(uint32_t address) {
    SystemAddress a;
    a.address = address;
    return a.ToString(false);
}

SourceLines::SourceLines(uint64_t windowMs, Report report)
    : mWindowMs(std::max<uint64_t>(windowMs, 1)),
      mFollowed(FollowedFor(windowMs)),
      mReport(std::move(report)),
      mAddresses(
          windowMs, [this](uint64_t key, uint32_t events) { Line(key, events); }, mFollowed),
      mOthers(windowMs, 0, [this](uint32_t events) { mReport(kOtherSources, events); }) {}

void SourceLines::Count(const Source& source, uint64_t nowMs) {
    mNow = nowMs;
    const uint64_t key = KeyOf(source);
    if (mAddresses.Follows(key, nowMs)) {
        mAddresses.Count(key, nowMs);
        return;
    }
    // Past the addresses followed: the line of its block tells it, or the line of the others.
    if (Block* block = Current(source.block))
        Hold(*block, 1);
    else
        mOthers.Count(nowMs);
}

void SourceLines::Line(uint64_t key, uint32_t events) {
    const Source source = SourceOf(key);
    Block* block = Current(source.block);
    // An address followed whose block finds no room is the only one of its block with lines.
    if (!block || block->lines < kAddressesPerBlock) {
        if (block) ++block->lines;
        mReport(AddressText(source.address), events);
        return;
    }
    Hold(*block, events);
}

SourceLines::Block* SourceLines::Current(uint64_t block) {
    auto found = mBlocks.find(block);
    if (found == mBlocks.end()) {
        if (mBlocks.size() >= mFollowed && mNow >= mFirstBlockWindowEnd) SweepBlocks(mNow);
        if (mBlocks.size() >= mFollowed) return nullptr;
        found = mBlocks.emplace(block, Block{mNow, 0, 0}).first;
        mFirstBlockWindowEnd = std::min(mFirstBlockWindowEnd, mNow + mWindowMs);
    }
    Block& current = found->second;
    if (mNow - current.windowStart >= mWindowMs) {
        TellBlock(found->first, current);
        current = Block{mNow, 0, 0};
    }
    return &current;
}

void SourceLines::Hold(Block& block, uint32_t events) {
    block.held = events > UINT32_MAX - block.held ? UINT32_MAX : block.held + events;
}

void SourceLines::TellBlock(uint64_t block, Block& held) {
    if (held.held == 0) return;
    mReport(BlockText(block), held.held);
    held.held = 0;
}

void SourceLines::SweepBlocks(uint64_t nowMs) {
    mFirstBlockWindowEnd = UINT64_MAX;
    for (auto it = mBlocks.begin(); it != mBlocks.end();) {
        Block& block = it->second;
        if (nowMs - block.windowStart < mWindowMs) {
            mFirstBlockWindowEnd = std::min(mFirstBlockWindowEnd, block.windowStart + mWindowMs);
            ++it;
            continue;
        }
        TellBlock(it->first, block);
        it = mBlocks.erase(it);
    }
}

void SourceLines::Flush(uint64_t nowMs) {
    mNow = nowMs;
    mAddresses.Flush(nowMs);
    mOthers.Flush(nowMs);
    if (nowMs < mFirstBlockWindowEnd || nowMs < mNextBlockSweep) return;
    // As the addresses': a block's count is at most a quarter window late.
    mNextBlockSweep = nowMs + std::max<uint64_t>(mWindowMs / 4, 1);
    SweepBlocks(nowMs);
}

uint64_t SourceLines::NextFlush() const {
    const uint64_t blocks = mBlocks.empty() ? UINT64_MAX : std::max(mFirstBlockWindowEnd, mNextBlockSweep);
    return std::min({mAddresses.NextFlush(), mOthers.NextFlush(), blocks});
}

}  // namespace RakNet
