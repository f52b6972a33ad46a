// The header of a message on the shard link, as a world reads it from another. Input: the
// message after its identifier (the target puts an identifier byte before it).
// Promises: a header read whole leaves a payload that lies within the message; written back
// with that payload, the message reads back the same header and payload.
#include <vector>

#include "fuzz_input.h"
#include "networklib/Shard/shardforwardheader.h"
#include "transport/bitstream.h"

using RakNet::BitSize_t;
using RakNet::BitStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> message(data, data + size);
    message.insert(message.begin(), 200);
    BitStream in = BitStream::ReadOnlyView(message.data(), static_cast<BitSize_t>(message.size() * 8));
    in.SetReadOffset(8);
    ShardForwardHeader header;
    BitSize_t payloadBits = 0;
    if (ReadShardHeader(in, header, payloadBits) != ShardHeaderError::kNone) return 0;
    FUZZ_CHECK(payloadBits <= in.GetNumberOfUnreadBits());
    FUZZ_CHECK(header.hasData == (payloadBits > 0));
    BitStream payload;
    payload.Write(in, payloadBits);
    BitStream written;
    WriteShardMessage(written, 200, header.forwarded, header.destination, header.source,
                      header.hasData ? &payload : nullptr);
    // As a message arrives: whole bytes.
    BitStream again = BitStream::ReadOnlyView(written.GetData(), written.GetNumberOfBytesUsed() * 8);
    again.SetReadOffset(8);
    ShardForwardHeader reread;
    BitSize_t rereadBits = 0;
    FUZZ_CHECK(ReadShardHeader(again, reread, rereadBits) == ShardHeaderError::kNone);
    FUZZ_CHECK(reread.forwarded == header.forwarded && reread.destination == header.destination &&
               reread.source == header.source && rereadBits == payloadBits);
    return 0;
}
