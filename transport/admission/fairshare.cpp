#include "transport/admission/fairshare.h"

#include <arpa/inet.h>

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

uint64_t SourceCounts::KeyOf(const Source& source) {
    return (uint64_t{IsOwnBlock(source.block)} << 32) | source.address;
}

void SourceCounts::Add(const Source& source) {
    const auto [counted, fresh] = mSources.try_emplace(KeyOf(source), Counted{source.block, 0});
    const uint64_t id = counted->second.block;
    Block& block = mBlocks[id];
    if (fresh) {
        counted->second.member = block.members.size();
        block.members.push_back(Member{counted->first, 0});
    }
    const size_t linksBefore = block.links, sharersBefore = block.ofSharers;
    const size_t links = ++block.members[counted->second.member].links;
    ++block.links;
    // A source's second link makes both count among the sharers'.
    if (links == 2) {
        ++mSharers;
        block.ofSharers += 2;
    } else if (links > 2) {
        ++block.ofSharers;
    }
    ++mTotal;
    Reweigh(id, block, linksBefore, sharersBefore);
}

void SourceCounts::Remove(const Source& source) {
    const auto counted = mSources.find(KeyOf(source));
    if (counted == mSources.end()) return;
    const uint64_t id = counted->second.block;
    const auto found = mBlocks.find(id);
    Block& block = found->second;
    const size_t place = counted->second.member;
    const size_t linksBefore = block.links, sharersBefore = block.ofSharers;
    const size_t links = block.members[place].links--;
    --block.links;
    if (links == 2) {
        --mSharers;
        block.ofSharers -= 2;
    } else if (links > 2) {
        --block.ofSharers;
    }
    --mTotal;
    if (links == 1) {
        // The block's last member takes the leaving one's place.
        block.members[place] = block.members.back();
        block.members.pop_back();
        if (place < block.members.size()) mSources.find(block.members[place].key)->second.member = place;
        mSources.erase(counted);
    }
    Reweigh(id, block, linksBefore, sharersBefore);
    if (block.links == 0) mBlocks.erase(found);
}

void SourceCounts::Reweigh(uint64_t id, const Block& block, size_t linksBefore, size_t sharersBefore) {
    mByLinks.Move(id, linksBefore, block.links);
    mBySharers.Move(id, sharersBefore, block.ofSharers);
}

size_t SourceCounts::CountOf(const Source& source) const {
    const auto counted = mSources.find(KeyOf(source));
    if (counted == mSources.end()) return 0;
    return mBlocks.at(counted->second.block).members[counted->second.member].links;
}

GiveWay GiveWay::Choose(const SourceCounts& held, const Source& newcomer, TieBreak& ties) {
    const uint64_t newcomerKey = SourceCounts::KeyOf(newcomer);
    const size_t own = held.CountOf(newcomer) + 1;
    // While some source holds more than one link, a source holding one weighs nothing.
    const bool sharersOnly = own > 1 || held.mSharers > 0;
    const auto weigh = [sharersOnly](size_t links) { return sharersOnly && links < 2 ? size_t{0} : links; };
    const WeightLadder& ladder = sharersOnly ? held.mBySharers : held.mByLinks;

    // The newcomer's block as the ladder weighs it, then with the newcomer in it (its links before
    // it came no longer counted alone).
    const auto ownBlock = held.mBlocks.find(newcomer.block);
    size_t ownBlockWeight = 0;
    if (ownBlock != held.mBlocks.end())
        ownBlockWeight = sharersOnly ? ownBlock->second.ofSharers : ownBlock->second.links;
    const size_t most = sharersOnly ? ownBlockWeight - weigh(own - 1) + weigh(own) : ownBlockWeight + 1;

    // The block holding the most: the newcomer's only when no other holds as many; each of the
    // other blocks tied at the top as likely.
    uint64_t block = newcomer.block;
    if (const auto heaviest = ladder.Heaviest(newcomer.block, ownBlockWeight, ties);
        heaviest && heaviest->weight >= most)
        block = heaviest->id;

    // Within it, the address holding the most, ties drawn as they are met (each of n tied
    // addresses with chance 1/n).
    GiveWay choice{true, 0};
    const auto chosen = held.mBlocks.find(block);
    if (chosen == held.mBlocks.end()) return choice;
    size_t top = block == newcomer.block ? weigh(own) : 0;
    uint32_t tied = 0;
    for (const SourceCounts::Member& member : chosen->second.members) {
        if (member.key == newcomerKey) continue;
        const size_t weight = weigh(member.links);
        if (weight == 0 || weight < top) continue;
        if (weight > top) {
            top = weight;
            tied = 0;
        }
        if (ties.Below(++tied) == 0) choice = GiveWay{false, static_cast<uint32_t>(member.key)};
    }
    return choice;
}

}  // namespace RakNet
