/*
 * Tallies the table's links per block and per address, then picks in two rounds: first the fullest
 * block, then the fullest address inside it.
 */
#include "transport/fairshare.h"

#include <arpa/inet.h>

#include <map>

namespace RakNet {

uint32_t AddressBlock(uint32_t address) { return ntohl(address) >> 8; }

uint32_t SourceToGiveWay(std::span<const uint32_t> holders, uint32_t newcomer) {
    std::map<uint32_t, size_t> blocks, addresses;
    for (const uint32_t holder : holders) {
        ++blocks[AddressBlock(holder)];
        ++addresses[holder];
    }
    const uint32_t ownBlock = AddressBlock(newcomer);
    // The newcomer counts as holding its place already: it gives way on a tie.
    size_t most = ++blocks[ownBlock];
    const size_t ownHeld = ++addresses[newcomer];
    uint32_t block = ownBlock;
    for (const auto& [candidate, held] : blocks) {
        if (held <= most) continue;
        block = candidate;
        most = held;
    }
    uint32_t source = newcomer;
    // If another block won, counting starts at 0 so one of its addresses is bound to replace the
    // newcomer; within the newcomer's own block, only an address holding more than ownHeld does.
    size_t held = block == ownBlock ? ownHeld : 0;
    for (const auto& [candidate, count] : addresses) {
        if (count <= held || AddressBlock(candidate) != block) continue;
        source = candidate;
        held = count;
    }
    return source;
}

}  // namespace RakNet
