#pragma once
// How a message is sent: its priority and its delivery guarantee.
namespace RakNet {

// IMMEDIATE_PRIORITY leaves within the Send call; the others leave with the network thread's
// next pass (at most a few milliseconds later), in the order they were sent.
enum PacketPriority { IMMEDIATE_PRIORITY, HIGH_PRIORITY, MEDIUM_PRIORITY, LOW_PRIORITY, NUMBER_OF_PRIORITIES };

// UNRELIABLE: may be lost or arrive out of order. UNRELIABLE_SEQUENCED: may be lost; an older
// message of the ordering channel that arrives after a newer one is dropped. RELIABLE,
// RELIABLE_ORDERED and RELIABLE_SEQUENCED all arrive, in order within their ordering channel
// (the stronger guarantee serves all three).
enum PacketReliability { UNRELIABLE, UNRELIABLE_SEQUENCED, RELIABLE, RELIABLE_ORDERED, RELIABLE_SEQUENCED };

// Ordering channels 0 to 31 order messages independently of each other.
inline constexpr unsigned kNumberOfOrderingChannels = 32;

}  // namespace RakNet
