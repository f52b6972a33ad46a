/*
 * Checks the header that goes before a message between shards, by comparing the written bits and
 * reading them back. WriteShardMessage puts down id, forward flag, an optional destination, the
 * source and, with a payload, its length modulo eight; ReadShardHeader starts behind the id and
 * returns the payload's length in bits. The count is needed because a message arrives in whole
 * bytes, which hides where the payload ended. AsPacket and ReadMessage imitate that arrival for
 * the round trips, while malformed headers go to the reader directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "networklib/Shard/shardforwardheader.h"
#include "support/bit_strings.h"
#include "transport/bitstream.h"

using RakNet::BitSize_t;
using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Field;
using testsupport::Fill;
using testsupport::Strip;

namespace {

// The stream padded to whole bytes, as a message arrives.
std::vector<unsigned char> AsPacket(const BitStream& stream) {
    // GetNumberOfBytesUsed rounds up, so 41 bits become 6 bytes.
    return {stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed()};
}

// Reads id and header of a received message; the payload's bits on success.
ShardHeaderError ReadMessage(const std::vector<unsigned char>& bytes, ShardForwardHeader& header,
                             std::string& payload) {
    BitStream in = BitStream::ReadOnlyView(bytes.data(), BitStream::BytesToBits(bytes.size()));
    uint8_t id = 0;
    EXPECT_TRUE(in.Read(id));
    BitSize_t payloadBits = 0;
    const ShardHeaderError error = ReadShardHeader(in, header, payloadBits);
    // The bits behind the header still include the padding; payloadBits cuts it off.
    payload = error == ShardHeaderError::kNone ? Bits(in, in.GetReadOffset()).substr(0, payloadBits) : "";
    return error;
}

TEST(ShardForwardHeader, MessageWithoutPayloadEndsAfterTheSource) {
    BitStream message;
    WriteShardMessage(message, 158, false, 0, 5, nullptr);
    // 8 + 1 + 32 = 41 bits, with no flag for data. In 6 bytes, 7 padding bits follow, which the
    // reader must not take for a payload.
    EXPECT_EQ(Bits(message), Strip("10011110 0 " + Field(5, 32)));

    BitStream empty;
    BitStream withEmptyPayload;
    WriteShardMessage(withEmptyPayload, 158, false, 0, 5, &empty);
    // A stream without unread bits counts as no payload.
    EXPECT_EQ(Bits(withEmptyPayload), Bits(message));

    ShardForwardHeader header;
    std::string payload;
    ASSERT_EQ(ReadMessage(AsPacket(message), header, payload), ShardHeaderError::kNone);
    EXPECT_FALSE(header.forwarded);
    EXPECT_EQ(header.source, 5u);
    EXPECT_FALSE(header.hasData);
    EXPECT_EQ(payload, "");
}

TEST(ShardForwardHeader, ThirteenBitPayloadKeepsItsLengthAcrossTheRelay) {
    const std::string bits = "1010110011101";
    BitStream payload;
    Fill(payload, bits);

    // A secondary (5) sends to shard 7: forwarded, with the destination.
    BitStream sent;
    WriteShardMessage(sent, 166, true, 7, 5, &payload);
    // 13 = 8 + 5, hence the count 101. The three zero bits bring the header to 8 + 1 + 32 + 32 + 1
    // + 3 + 3 = 80 bits, so the payload starts on a byte.
    EXPECT_EQ(Bits(sent), Strip("10100110 1 " + Field(7, 32) + Field(5, 32) + " 1 101 000 " + bits));
    EXPECT_EQ(payload.GetReadOffset(), 0u);  // the sender's stream is left as it was

    ShardForwardHeader header;
    std::string received;
    ASSERT_EQ(ReadMessage(AsPacket(sent), header, received), ShardHeaderError::kNone);
    EXPECT_TRUE(header.forwarded);
    EXPECT_EQ(header.destination, 7u);
    EXPECT_EQ(header.trailingBits, 5u);
    // 93 bits arrive as 12 bytes. Of the two bytes behind the header, the last counts for 5 bits:
    // 8 + 5 = 13.
    EXPECT_EQ(received, bits);

    // The master passes it on unforwarded, with the first sender as source.
    BitStream cut;
    Fill(cut, received);
    BitStream relayed;
    WriteShardMessage(relayed, 166, false, 0, header.source, &cut);
    // Without the destination the header is 48 bits, again whole bytes.
    EXPECT_EQ(Bits(relayed), Strip("10100110 0 " + Field(5, 32) + " 1 101 000 " + bits));
    ASSERT_EQ(ReadMessage(AsPacket(relayed), header, received), ShardHeaderError::kNone);
    EXPECT_EQ(header.source, 5u);
    EXPECT_EQ(received, bits);
}

TEST(ShardForwardHeader, WholeBytePayloadHasTrailingCountZeroAndArrivesInFull) {
    BitStream payload;
    payload.Write(uint16_t{0xA5C3});
    uint8_t skipped = 0;
    ASSERT_TRUE(payload.Read(skipped));  // only the unread bits travel
    BitStream message;
    WriteShardMessage(message, 157, false, 0, 1, &payload);
    // The byte 0xC3 is left. Count 0 beside a set data flag means that the last byte is full, not
    // that the payload is missing.
    EXPECT_EQ(Bits(message), Strip("10011101 0 " + Field(1, 32) + " 1 000 000 11000011"));
    ShardForwardHeader header;
    std::string received;
    ASSERT_EQ(ReadMessage(AsPacket(message), header, received), ShardHeaderError::kNone);
    EXPECT_EQ(received, "11000011");
}

TEST(ShardForwardHeader, MalformedHeadersNameWhatIsMissing) {
    const std::string source = Field(5, 32);
    struct Case {
        std::string bitsAfterId;
        ShardHeaderError error;
        const char* line;
    };
    // 20 bits are too few for a 32-bit id, and 10 is too short for a three-bit count. Count 101
    // with nothing behind it promises a payload that is not there, and 16 bits after a cleared
    // data flag are more than padding, which is 7 bits at most.
    const Case cases[] = {
        {"", ShardHeaderError::kForwardFlag, "[Shard] Unable to read forward flag in forward packet header"},
        {"1" + Field(7, 20), ShardHeaderError::kDestination,
         "[Shard] Unable to read destination in forward packet header"},
        {"0" + Field(5, 20), ShardHeaderError::kSource, "[Shard] Unable to read source in forward packet header"},
        {"0" + source + "1 10", ShardHeaderError::kTrailingCount,
         "[Shard] Unable to read trailing bit count in forward packet header"},
        {"0" + source + "1 101 000", ShardHeaderError::kTrailingMismatch,
         "[Shard] Trailing bit count does not match forward packet length"},
        {"0" + source + "0" + Field(0, 16), ShardHeaderError::kHasDataMismatch,
         "[Shard] Has data flag does not match forward packet length"},
    };
    for (const Case& c : cases) {
        BitStream in;
        Fill(in, c.bitsAfterId);
        ShardForwardHeader header;
        BitSize_t payloadBits = 0;
        EXPECT_EQ(ReadShardHeader(in, header, payloadBits), c.error) << c.bitsAfterId;
        EXPECT_STREQ(ShardHeaderErrorText(c.error), c.line);
    }
}

}  // namespace
