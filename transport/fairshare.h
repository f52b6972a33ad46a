#pragma once
// Which source gives way when a bounded table of strangers is full. Sources are counted by
// address and by address block, so that many addresses of one network count as one: the block
// holding the most links gives way, within it the address holding the most. A newcomer whose own
// block and address hold the most (or as many as any) is the one to give way, so that a source
// cannot take another's place by holding no more than it; a newcomer from elsewhere takes the
// place of one link of the source holding the most. The oldest link of all never goes for being
// the oldest: a client that answers within its round trip keeps its place however many links
// others open.
#include <cstdint>
#include <span>

namespace RakNet {

// The block an IPv4 address (network byte order, as a SystemAddress keeps it) counts in: its /24.
uint32_t AddressBlock(uint32_t address);

// holders: the source address of each link in the full table; newcomer: the source asking for a
// place. The source one of whose links is to give way: the newcomer's own, or the one holding the
// most.
uint32_t SourceToGiveWay(std::span<const uint32_t> holders, uint32_t newcomer);

}  // namespace RakNet
