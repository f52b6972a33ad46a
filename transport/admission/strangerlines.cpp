#include "transport/admission/strangerlines.h"

#include <algorithm>

#include "transport/systemaddress.h"

namespace RakNet {
namespace {

// Blocks followed at once; a flood of new ones tells the held counts early rather than grow.
constexpr size_t kMaxBlocks = 1024;

// An address and whether it is a block of its own, as one key.
uint64_t KeyOf(const Source& source) { return (uint64_t{IsOwnBlock(source.block)} << 32) | source.address; }

Source SourceOf(uint64_t key) {
    const auto address = static_cast<uint32_t>(key);
    return (key >> 32) != 0 ? OwnSource(address) : NetworkSource(address);
}

}  // namespace

std::string AddressText(uint32_t address) {
    SystemAddress a;
    a.address = address;
    return a.ToString(false);
}

SourceLines::SourceLines(uint64_t windowMs, Report report)
    : mWindowMs(windowMs),
      mReport(std::move(report)),
      mAddresses(
          windowMs, [this](uint64_t key, uint32_t events) { Line(key, events); }, kMaxBlocks) {}

void SourceLines::Count(const Source& source, uint64_t nowMs) {
    mNow = nowMs;
    mAddresses.Count(KeyOf(source), nowMs);
}

void SourceLines::Line(uint64_t key, uint32_t events) {
    const Source source = SourceOf(key);
    auto found = mBlocks.find(source.block);
    if (found == mBlocks.end()) {
        if (mBlocks.size() >= kMaxBlocks) {
            for (auto& [block, held] : mBlocks) TellBlock(block, held);
            mBlocks.clear();
            mNextBlockFlush = UINT64_MAX;
        }
        found = mBlocks.emplace(source.block, Block{mNow, 0, 0}).first;
    }
    Block& block = found->second;
    if (mNow - block.windowStart >= mWindowMs) {
        TellBlock(found->first, block);
        block = Block{mNow, 0, 0};
    }
    if (block.lines < kAddressesPerBlock) {
        ++block.lines;
        mReport(AddressText(source.address), events);
        return;
    }
    block.held += events;
    mNextBlockFlush = std::min(mNextBlockFlush, block.windowStart + mWindowMs);
}

void SourceLines::TellBlock(uint64_t block, Block& held) {
    if (held.held == 0) return;
    mReport(BlockText(block), held.held);
    held.held = 0;
}

void SourceLines::Flush(uint64_t nowMs) {
    mNow = nowMs;
    mAddresses.Flush(nowMs);
    if (nowMs < mNextBlockFlush) return;
    mNextBlockFlush = UINT64_MAX;
    for (auto it = mBlocks.begin(); it != mBlocks.end();) {
        Block& block = it->second;
        if (nowMs - block.windowStart < mWindowMs) {
            if (block.held) mNextBlockFlush = std::min(mNextBlockFlush, block.windowStart + mWindowMs);
            ++it;
            continue;
        }
        TellBlock(it->first, block);
        it = mBlocks.erase(it);
    }
}

uint64_t SourceLines::NextFlush() const { return std::min(mAddresses.NextFlush(), mNextBlockFlush); }

void FloodCount::Count(uint64_t nowMs) {
    Flush(nowMs);
    if (mEvents == 0) mWindowStart = nowMs;
    if (mEvents < UINT32_MAX) ++mEvents;
}

void FloodCount::Flush(uint64_t nowMs) {
    if (mEvents == 0 || nowMs - mWindowStart < mWindowMs) return;
    if (mEvents > mFloodAbove) mReport(mEvents);
    mEvents = 0;
}

}  // namespace RakNet
