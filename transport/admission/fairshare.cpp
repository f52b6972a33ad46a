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

void SourceCounts::Add(const Source& source) {
    Address& address = mAddresses[source.address];
    address.block = source.block;
    Block& block = mBlocks[source.block];
    ++address.links;
    ++block.links;
    ++mTotal;
    if (address.links == 2) {
        ++mSharers;
        block.ofSharers += 2;
    } else if (address.links > 2) {
        ++block.ofSharers;
    }
}

void SourceCounts::Remove(const Source& source) {
    const auto address = mAddresses.find(source.address);
    if (address == mAddresses.end()) return;
    const auto block = mBlocks.find(address->second.block);
    const size_t before = address->second.links--;
    --mTotal;
    if (block != mBlocks.end()) {
        --block->second.links;
        if (before == 2) block->second.ofSharers -= 2;
        if (before > 2) --block->second.ofSharers;
        if (block->second.links == 0) mBlocks.erase(block);
    }
    if (before == 2) --mSharers;
    if (address->second.links == 0) mAddresses.erase(address);
}

size_t SourceCounts::CountOf(uint32_t address) const {
    const auto found = mAddresses.find(address);
    return found == mAddresses.end() ? 0 : found->second.links;
}

GiveWay GiveWay::Choose(const SourceCounts& held, const Source& newcomer, TieBreak& ties) {
    const size_t own = held.CountOf(newcomer.address) + 1;
    // While some source holds more than one link, a source holding one weighs nothing.
    const bool sharersOnly = held.mSharers > 0 || own > 1;
    const auto weigh = [sharersOnly](size_t links) { return sharersOnly && links < 2 ? size_t{0} : links; };

    // The newcomer's block, the newcomer in it.
    SourceCounts::Block ownBlock;
    if (const auto found = held.mBlocks.find(newcomer.block); found != held.mBlocks.end()) ownBlock = found->second;
    const size_t ownSharers = ownBlock.ofSharers + (own == 2 ? 2 : own > 2 ? 1 : 0);
    size_t most = sharersOnly ? ownSharers : ownBlock.links + 1;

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
    for (const auto& [address, counted] : held.mAddresses) {
        if (counted.block != block || address == newcomer.address) continue;
        const size_t weight = weigh(counted.links);
        if (weight == 0 || weight < top) continue;
        if (weight > top) {
            top = weight;
            tied = 0;
        }
        if (ties.Below(++tied) == 0) choice = GiveWay{false, address};
    }
    return choice;
}

}  // namespace RakNet
