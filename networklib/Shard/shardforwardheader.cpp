/*
 * Writes and reads the header that precedes a payload on the shard link, keeping the payload's
 * length exact to the bit. The two functions mirror each other field by field, so a change to the
 * order or width in one needs the same change in the other. The reader stops at the first field it
 * cannot read and names it through an error code, which can be turned into a log line.
 */
#include "networklib/Shard/shardforwardheader.h"

#include "transport/bitstream.h"

void WriteShardMessage(RakNet::BitStream& out, uint8_t id, bool forwarded, uint32_t destination, uint32_t source,
                       RakNet::BitStream* payload) {
    out.Write(id);
    out.Write(forwarded);
    if (forwarded) out.Write(destination);
    out.Write(source);
    // Counts from the read position, so a partly read payload passes on just its rest.
    const RakNet::BitSize_t payloadBits = payload ? payload->GetNumberOfUnreadBits() : 0;
    if (payloadBits == 0) return;
    out.Write(true);
    // The low three bits are the remainder by 8: a 13-bit payload records 5.
    out.WriteBitsFromIntegerRange<uint8_t>(static_cast<uint8_t>(payloadBits & 7), 0, 7);
    out.AlignWriteToByteBoundary();
    const RakNet::BitSize_t start = payload->GetReadOffset();
    out.Write(*payload, payloadBits);
    // Writing the payload advanced its read position; restoring it lets the same payload be sent
    // again.
    payload->SetReadOffset(start);
}

ShardHeaderError ReadShardHeader(RakNet::BitStream& in, ShardForwardHeader& header, RakNet::BitSize_t& payloadBits) {
    header = ShardForwardHeader{};
    payloadBits = 0;
    if (!in.Read(header.forwarded)) return ShardHeaderError::kForwardFlag;
    if (header.forwarded && !in.Read(header.destination)) return ShardHeaderError::kDestination;
    if (!in.Read(header.source)) return ShardHeaderError::kSource;
    // Without a payload this reads a padding bit, which is 0: an unforwarded header has 8 + 1 + 32
    // = 41 bits, so 7 are left and 6 after this read.
    if (in.GetNumberOfUnreadBits() > 0) in.Read(header.hasData);
    if (!header.hasData) {
        // What is left can only be the padding of the last byte.
        return in.GetNumberOfUnreadBits() < 8 ? ShardHeaderError::kNone : ShardHeaderError::kHasDataMismatch;
    }
    if (!in.ReadBitsFromIntegerRange<uint8_t>(header.trailingBits, 0, 7)) return ShardHeaderError::kTrailingCount;
    in.AlignReadToByteBoundary();
    // With 13 payload bits in two bytes, 16 are left and 16 - ((16 - 5) & 7) gives 13.
    const RakNet::BitSize_t left = in.GetNumberOfUnreadBits();
    if (left < 8) return ShardHeaderError::kTrailingMismatch;
    // A message is whole bytes, but a stream cut to the exact payload reads the same: the padding
    // is whatever lies past the last payload bit that the trailing count allows.
    payloadBits = left - ((left - header.trailingBits) & 7);
    return ShardHeaderError::kNone;
}

const char* ShardHeaderErrorText(ShardHeaderError error) {
    switch (error) {
        case ShardHeaderError::kNone:
            return "";
        case ShardHeaderError::kForwardFlag:
            return "[Shard] Unable to read forward flag in forward packet header";
        case ShardHeaderError::kDestination:
            return "[Shard] Unable to read destination in forward packet header";
        case ShardHeaderError::kSource:
            return "[Shard] Unable to read source in forward packet header";
        case ShardHeaderError::kTrailingCount:
            return "[Shard] Unable to read trailing bit count in forward packet header";
        case ShardHeaderError::kTrailingMismatch:
            return "[Shard] Trailing bit count does not match forward packet length";
        case ShardHeaderError::kHasDataMismatch:
            return "[Shard] Has data flag does not match forward packet length";
    }
    return "";
}
