#include "transport/admission/fairshare.h"

#include <arpa/inet.h>

#include <chrono>

#include "systemlib/securerandom.h"
#include "transport/systemaddress.h"

namespace RakNet {
namespace {

// Own blocks lie above every /24 (those are 24-bit numbers).
constexpr uint64_t kOwnBlock = uint64_t{1} << 32;

}  // namespace

Source NetworkSource(uint32_t address) { return Source{address, ntohl(address) >> 8}; }

Source OwnSource(uint32_t address) { return Source{address, kOwnBlock | address}; }

bool IsOwnBlock(uint64_t block) { return (block & kOwnBlock) != 0; }

std::string BlockText(uint64_t block) {
    SystemAddress first;
    if (IsOwnBlock(block)) {
        first.address = static_cast<uint32_t>(block);
        return first.ToString(false);
    }
    first.address = htonl(static_cast<uint32_t>(block) << 8);
    return first.ToString(false) + "/24";
}

TieBreak::TieBreak() {
    // Without the kernel's generator the clock still differs from run to run.
    if (!SecureRandomBytes(&mState, sizeof mState))
        mState = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

uint32_t TieBreak::Below(uint32_t bound) {
    // splitmix64: one multiply-and-shift chain a draw.
    uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint32_t>((z >> 32) % bound);
}

uint64_t SourceCounts::KeyOf(const Source& source) {
    return (uint64_t{IsOwnBlock(source.block)} << 32) | source.address;
}

void SourceCounts::Add(const Source& source) {
    Counted& counted = mSources[KeyOf(source)];
    counted.block = source.block;
    ++counted.links;
    ++mBlocks[source.block].links;
    ++mTotal;
}

void SourceCounts::Remove(const Source& source) {
    const auto counted = mSources.find(KeyOf(source));
    if (counted == mSources.end()) return;
    if (--counted->second.links == 0) mSources.erase(counted);
    --mTotal;
    if (const auto block = mBlocks.find(source.block); block != mBlocks.end() && --block->second.links == 0)
        mBlocks.erase(block);
}

size_t SourceCounts::CountOf(const Source& source) const {
    const auto found = mSources.find(KeyOf(source));
    return found == mSources.end() ? 0 : found->second.links;
}

GiveWay GiveWay::Choose(const SourceCounts& held, const Source& newcomer, TieBreak& ties) {
    const uint64_t newcomerKey = SourceCounts::KeyOf(newcomer);
    const size_t own = held.CountOf(newcomer) + 1;
    // The links of the sources holding more than one, by block.
    bool anySharer = own > 1;
    for (const auto& [id, block] : held.mBlocks) block.ofSharers = 0;
    for (const auto& [key, counted] : held.mSources) {
        if (counted.links < 2) continue;
        anySharer = true;
        if (const auto block = held.mBlocks.find(counted.block); block != held.mBlocks.end())
            block->second.ofSharers += counted.links;
    }
    // While some source holds more than one link, a source holding one weighs nothing.
    const bool sharersOnly = anySharer;
    const auto weigh = [sharersOnly](size_t links) { return sharersOnly && links < 2 ? size_t{0} : links; };

    // The newcomer's block, the newcomer in it (its links before it came no longer counted alone).
    size_t ownBlockLinks = 0, ownBlockSharers = 0;
    if (const auto found = held.mBlocks.find(newcomer.block); found != held.mBlocks.end()) {
        ownBlockLinks = found->second.links;
        ownBlockSharers = found->second.ofSharers - (own - 1 >= 2 ? own - 1 : 0);
    }
    size_t most = sharersOnly ? ownBlockSharers + weigh(own) : ownBlockLinks + 1;

    // The block holding the most: the newcomer's only when no other holds as many. Ties are
    // drawn as they are met (each of n tied blocks with chance 1/n).
    uint64_t block = newcomer.block;
    uint32_t tied = 0;
    for (const auto& [id, counted] : held.mBlocks) {
        if (id == newcomer.block) continue;
        const size_t weight = sharersOnly ? counted.ofSharers : counted.links;
        if (weight == 0 || weight < most) continue;
        if (weight > most) {
            most = weight;
            tied = 0;
        }
        if (ties.Below(++tied) == 0) block = id;
    }

    // Within it, the address holding the most, the same way.
    const bool inOwnBlock = block == newcomer.block;
    size_t top = inOwnBlock ? weigh(own) : 0;
    GiveWay choice{true, 0};
    tied = 0;
    for (const auto& [key, counted] : held.mSources) {
        if (counted.block != block || key == newcomerKey) continue;
        const size_t weight = weigh(counted.links);
        if (weight == 0 || weight < top) continue;
        if (weight > top) {
            top = weight;
            tied = 0;
        }
        if (ties.Below(++tied) == 0) choice = GiveWay{false, static_cast<uint32_t>(key)};
    }
    return choice;
}

}  // namespace RakNet
