#pragma once
// The header in front of every shard link message numbered 134 or more. It tells the master
// whether to relay the message to another world and which world sent it first, and it records
// how many payload bits the last byte holds, so a payload keeps its exact bit length across the
// relay. In stream order:
//
//   uint8 message id
//   bit   forwarded: the master passes the message on
//   u32   destination shard id           only when forwarded
//   u32   source shard id (the master is 1)
//   bit   has data = 1                   only with a payload
//   3 bits trailing count = payload bits mod 8 (ranged 0..7)
//   zero bits to the next byte boundary, then the payload bits
//
// A message without payload ends after the source id and its padding to a whole byte. Integers
// are big-endian at any bit position.
#include <cstdint>

#include "transport/raknettypes.h"

namespace RakNet {
class BitStream;
}

struct ShardForwardHeader {
    bool forwarded = false;
    uint32_t destination = 0;  // 0 unless forwarded
    uint32_t source = 0;
    bool hasData = false;
    uint8_t trailingBits = 0;
};

// What reading a header found wrong; each has its log line (ShardHeaderErrorText).
enum class ShardHeaderError {
    kNone,
    kForwardFlag,
    kDestination,
    kSource,
    kTrailingCount,
    kTrailingMismatch,
    kHasDataMismatch,
};

// Appends a whole message: the header, then the payload's unread bits (none for a null or
// exhausted payload). The payload's read position is left where it was.
void WriteShardMessage(RakNet::BitStream& out, uint8_t id, bool forwarded, uint32_t destination, uint32_t source,
                       RakNet::BitStream* payload);

// Reads the header that follows the id byte. On success the stream stands at the payload's
// first bit and payloadBits is the payload's exact length (0 without data); the bits after it
// are the padding of the last byte.
ShardHeaderError ReadShardHeader(RakNet::BitStream& in, ShardForwardHeader& header, RakNet::BitSize_t& payloadBits);

// The "[Shard] ..." line that reports the error.
const char* ShardHeaderErrorText(ShardHeaderError error);
