#pragma once
// The one rule by which a full table of strangers makes room: the transport's pending links and
// the host's links waiting for their introduction both follow it.
//
// Sources are counted by address and by address block, so that many addresses of one network
// count as one: an IPv4 /24, or a block of its own for a source whose address says nothing about
// its network (a store peer's pseudo address, numbered in turn with the others). The newcomer
// counts as holding its place already. While any source holds more than one link, only such
// sources make room, so that a client's only link never goes while others hold more. Among them
// the block holding the most gives way, and within it the address holding the most; the newcomer
// is refused only when its own block and its own address alone hold the most. A tie is broken at
// random, never by address order (which an attacker picks his addresses by). The source that
// gives way loses its newest link: its oldest is the one nearest to passing. Only a table in which
// every source holds a single link loses a source's only link, at random, to a newcomer from the
// block holding the most or from elsewhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "transport/admission/tiebreak.h"
#include "transport/admission/weightladder.h"

namespace RakNet {

struct Source {
    uint32_t address = 0;  // IPv4, network byte order as a SystemAddress keeps it
    uint64_t block = 0;

    bool operator==(const Source&) const = default;
};

// A source counted in its address's /24.
Source NetworkSource(uint32_t address);
// A source that is a block of its own.
Source OwnSource(uint32_t address);
bool IsOwnBlock(uint64_t block);
// A block as log lines name it: "10.1.2.0/24", or the address of a block of its own.
std::string BlockText(uint64_t block);

// How many links each source (an address counted in a block) and each block holds in a table,
// kept as links come and go, with the blocks ranked for the rule: a choice costs a few steps
// however many blocks the table holds.
class SourceCounts {
public:
    void Add(const Source& source);
    void Remove(const Source& source);
    size_t Total() const { return mTotal; }
    size_t CountOf(const Source& source) const;

private:
    friend struct GiveWay;
    struct Member {
        uint64_t key = 0;  // KeyOf its source
        size_t links = 0;
    };
    struct Block {
        size_t links = 0;
        size_t ofSharers = 0;  // the links of its sources holding more than one
        // Its sources, walked for the address that gives way: a /24 holds 256 addresses at most,
        // a block of its own one.
        std::vector<Member> members;
    };
    struct Counted {
        uint64_t block = 0;
        size_t member = 0;  // its place among the block's members
    };
    // An address and whether it is a block of its own, as one key: an address may be counted in
    // its /24 and, through the override, as a block of its own.
    static uint64_t KeyOf(const Source& source);
    void Reweigh(uint64_t id, const Block& block, size_t linksBefore, size_t sharersBefore);

    std::unordered_map<uint64_t, Counted> mSources;
    std::unordered_map<uint64_t, Block> mBlocks;
    WeightLadder mByLinks;    // the blocks by their links
    WeightLadder mBySharers;  // the blocks by the links of their sources holding more than one
    size_t mSharers = 0;      // the sources holding more than one link
    size_t mTotal = 0;
};

struct GiveWay {
    bool newcomer = false;  // the newcomer is refused
    uint32_t address = 0;   // otherwise the address whose newest link goes

    // held: the links of the full table (of the part of it that is full); the newcomer is not
    // among them.
    static GiveWay Choose(const SourceCounts& held, const Source& newcomer, TieBreak& ties);

    // In a table of links whose entries carry their source and an order (higher is newer), the
    // newest link of the address that gives way; the table holds at least one (Choose found it
    // there).
    template <class Table>
    typename Table::iterator NewestIn(Table& table) const {
        auto newest = table.end();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->second.source.address == address &&
                (newest == table.end() || it->second.order > newest->second.order))
                newest = it;
        return newest;
    }
};

}  // namespace RakNet
