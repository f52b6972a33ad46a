/*
 * Checks the binary streams and the buffer reader on good input and at the edges of their buffers.
 * A BinaryWriter fills a ByteSink of fixed size and a BinaryReader takes the values back in the
 * same order, since the bytes carry no type tags. In both, a refused call leaves the position
 * where it was and sets a failed state, so one check after a chain of calls covers the chain.
 * BufferReader reports each call by its return value instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "systemlib/memorymanager.h"
#include "util/binarystream.h"
#include "util/reader.h"

namespace {

// Takes the bytes up to the writer's position, not the sink's whole size, so unused room does not
// enter the comparison. The cast is there because GetData is not callable on a const sink; nothing
// is changed through it.
std::vector<uint8_t> Written(const ByteSink& sink, const BinaryWriter& w) {
    const uint8_t* data = const_cast<ByteSink&>(sink).GetData();
    return std::vector<uint8_t>(data, data + w.GetPosition());
}

// Numbers are stored low byte first: 0xBEEF gives EF BE, and 1.0f, which is 0x3F800000, gives 00
// 00 80 3F. Text is a 4-byte length and its bytes, without a terminator.
TEST(BinaryStreams, ByteLayout) {
    struct Case {
        const char* name;
        void (*write)(BinaryWriter&);
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"int32 10", [](BinaryWriter& w) { w.WriteInt32(10); }, {0x0A, 0, 0, 0}},
        {"text abc", [](BinaryWriter& w) { w.WriteString("abc"); }, {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"c text abc", [](BinaryWriter& w) { w.WriteCString("abc"); }, {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"empty text", [](BinaryWriter& w) { w.WriteString(""); }, {0, 0, 0, 0}},
        {"bool", [](BinaryWriter& w) { w.WriteBool(true).WriteBool(false); }, {1, 0}},
        {"uint16", [](BinaryWriter& w) { w.WriteUInt16(0xBEEF); }, {0xEF, 0xBE}},
        {"float 1", [](BinaryWriter& w) { w.WriteFloat(1.0f); }, {0, 0, 0x80, 0x3F}},
        {"vector3", [](BinaryWriter& w) { w.WriteVector3(Vector3(0, 0, 0)); }, std::vector<uint8_t>(12, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteSink sink(64);
        BinaryWriter w(&sink);
        c.write(w);
        EXPECT_FALSE(w.Failed());
        EXPECT_EQ(Written(sink, w), c.bytes);
    }
}

// Negative and top-of-range values show a lost sign or a wrong width. The fractions are exact in
// binary, so plain equality is right for them.
TEST(BinaryStreams, RoundTripEveryType) {
    ByteSink sink(256);
    BinaryWriter w(&sink);
    w.WriteDouble(-2.25).WriteFloat(3.5f).WriteInt64(-1234567890123ll).WriteUInt64(0xFEDCBA9876543210ull);
    w.WriteInt32(-5).WriteUInt32(0xDEADBEEF).WriteInt16(-300).WriteUInt16(65535).WriteInt8(-1).WriteUInt8(200);
    // The length of a text counts bytes, not characters: this one has 5 characters and 6 bytes.
    w.WriteString("h\xC3\xA9llo").WriteBool(true);
    w.WriteVector4(Vector4(1, 2, 3, 4)).WriteVector3(Vector3(5, 6, 7)).WriteVector2(Vector2(8, 9));
    const char raw[3] = {'x', 'y', 'z'};
    w.WriteBytes(3, raw);
    ASSERT_FALSE(w.Failed());

    BinaryReader r(static_cast<int32_t>(w.GetPosition()), sink.GetData());
    double d;
    float f;
    int64_t i64;
    uint64_t u64;
    int32_t i32;
    uint32_t u32;
    int16_t i16;
    uint16_t u16;
    int8_t i8;
    uint8_t u8;
    std::string s;
    bool b;
    Vector4 v4;
    Vector3 v3;
    Vector2 v2;
    char back[3];
    r.ReadDouble(d).ReadFloat(f).ReadInt64(i64).ReadUInt64(u64).ReadInt32(i32).ReadUInt32(u32);
    r.ReadInt16(i16).ReadUInt16(u16).ReadInt8(i8).ReadUInt8(u8).ReadString(s).ReadBool(b);
    r.ReadVector4(v4).ReadVector3(v3).ReadVector2(v2).ReadBytes(3, back);
    EXPECT_FALSE(r.Failed());
    // Nothing left means that each read took as many bytes as its write produced, 92 in all.
    EXPECT_EQ(r.GetBytesLeft(), 0u);
    EXPECT_EQ(d, -2.25);
    EXPECT_EQ(f, 3.5f);
    EXPECT_EQ(i64, -1234567890123ll);
    EXPECT_EQ(u64, 0xFEDCBA9876543210ull);
    EXPECT_EQ(i32, -5);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(i16, -300);
    EXPECT_EQ(u16, 65535);
    EXPECT_EQ(i8, -1);
    EXPECT_EQ(u8, 200);
    EXPECT_EQ(s, "h\xC3\xA9llo");
    EXPECT_TRUE(b);
    EXPECT_EQ(v4, Vector4(1, 2, 3, 4));
    EXPECT_EQ(v3, Vector3(5, 6, 7));
    EXPECT_EQ(v2, Vector2(8, 9));
    EXPECT_EQ(std::memcmp(back, raw, 3), 0);
}

TEST(BinaryStreams, OverReadsAndOverWritesAreRefused) {
    const uint8_t text[] = {3, 0, 0, 0, 'a', 'b', 'c'};
    {
        BinaryReader r(7, text);
        std::string s;
        r.ReadString(s);
        EXPECT_EQ(s, "abc");
        EXPECT_EQ(r.GetPosition(), 7u);
        uint32_t v = 99;
        r.ReadUInt32(v);
        EXPECT_TRUE(r.Failed());
        // A refused read sets its target to zero instead of leaving the 99, and does not move.
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(r.GetPosition(), 7u);
    }
    {
        // The length claims more bytes than there are, and a negative length.
        const uint8_t lies[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a'};
        const uint8_t negative[] = {0xFF, 0xFF, 0xFF, 0xFF, 'a'};
        for (const uint8_t* data : {lies, negative}) {
            BinaryReader r(5, data);
            std::string s = "old";
            r.ReadString(s);
            EXPECT_TRUE(r.Failed());
            EXPECT_EQ(s, "");
            // The 4 length bytes had been readable, yet the position is back at 0: a text is
            // consumed whole or not at all.
            EXPECT_EQ(r.GetPosition(), 0u);
        }
        // Only 3 of the 7 bytes are offered. The first read takes one, and the vector then needs
        // 12 with 2 left.
        BinaryReader r(3, text);
        uint8_t first = 0;
        Vector3 v(1, 1, 1);
        r.ReadUInt8(first).ReadVector3(v);
        EXPECT_EQ(first, 3);
        EXPECT_TRUE(r.Failed());
        EXPECT_EQ(v, Vector3(0, 0, 0));
        EXPECT_EQ(r.GetPosition(), 1u);
        BinaryReader none(100, nullptr);
        none.ReadUInt8(first);
        EXPECT_TRUE(none.Failed());
    }
    {
        ByteSink sink(6);
        BinaryWriter w(&sink);
        w.WriteUInt32(1).WriteString("ab");  // needs 6 more bytes, 2 are left: nothing written
        EXPECT_TRUE(w.Failed());
        EXPECT_EQ(w.GetPosition(), 4u);
        // One byte would fit in the 2 that are left, so only the failed state can refuse it.
        w.WriteUInt8(1);  // a failed stream stays failed
        EXPECT_EQ(w.GetPosition(), 4u);
        ByteSink empty(0);
        EXPECT_EQ(empty.GetData(), nullptr);
        BinaryWriter nothing(&empty);
        nothing.WriteBool(true);
        EXPECT_TRUE(nothing.Failed());
    }
}

// A vector that does not fit whole moves nothing and fills no component, reading or writing.
TEST(BinaryStreams, VectorsAreAllOrNothing) {
    const float floats[4] = {1, 2, 3, 4};
    for (uint32_t count : {2u, 3u, 4u}) {
        SCOPED_TRACE(count);
        // For three components this is 11 bytes: two floats would fit, so a reader or writer going
        // component by component would show itself in the position or the values.
        const uint32_t room = 4 * count - 1;  // one byte short
        BinaryReader r(static_cast<int32_t>(room), floats);
        Vector4 v4(9, 9, 9, 9);
        Vector3 v3(9, 9, 9);
        Vector2 v2(9, 9);
        if (count == 4) r.ReadVector4(v4);
        if (count == 3) r.ReadVector3(v3);
        if (count == 2) r.ReadVector2(v2);
        EXPECT_TRUE(r.Failed());
        EXPECT_EQ(r.GetPosition(), 0u);
        EXPECT_EQ(v4, count == 4 ? Vector4(0, 0, 0, 0) : Vector4(9, 9, 9, 9));
        EXPECT_EQ(v3, count == 3 ? Vector3(0, 0, 0) : Vector3(9, 9, 9));
        EXPECT_EQ(v2, count == 2 ? Vector2(0, 0) : Vector2(9, 9));

        ByteSink sink(room);
        // The fill pattern exposes a partial write, which the position alone might not.
        std::memset(sink.GetData(), 0xAB, room);
        BinaryWriter w(&sink);
        if (count == 4) w.WriteVector4(Vector4(1, 2, 3, 4));
        if (count == 3) w.WriteVector3(Vector3(1, 2, 3));
        if (count == 2) w.WriteVector2(Vector2(1, 2));
        EXPECT_TRUE(w.Failed());
        EXPECT_EQ(w.GetPosition(), 0u);
        EXPECT_EQ(std::vector<uint8_t>(sink.GetData(), sink.GetData() + room), std::vector<uint8_t>(room, 0xAB));
    }
}

TEST(BufferReader, ReadStringChecksTheWholeText) {
    ByteBuffer out;
    out.AppendString("alpha");
    out.AppendValue<uint16_t>(0x1234);
    out.AppendString("");
    BufferReader in(out.Data(), static_cast<uint32_t>(out.Size()));
    std::string s;
    uint16_t v = 0;
    EXPECT_TRUE(in.ReadString(s));
    EXPECT_EQ(s, "alpha");
    EXPECT_TRUE(in.Read(v));
    EXPECT_EQ(v, 0x1234);
    EXPECT_TRUE(in.ReadString(s));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(in.AtEnd());

    // Set up after the good reads, so the count at the end belongs to the refused ones below.
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    struct Case {
        std::vector<uint8_t> bytes;
    };
    // In the second case 0xFFFFFFFF + 4 wraps to 3 in 32 bits, which would pass as less than the 5
    // bytes there.
    const Case cases[] = {
        {{5, 0, 0, 0, 'a', 'b'}},         // 4 + 5 bytes claimed, 6 there
        {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}},  // a length that would wrap a 32-bit sum
        {{1, 0}},                         // not even the length
    };
    for (const Case& c : cases) {
        BufferReader r(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        s = "old";
        EXPECT_FALSE(r.ReadString(s));
        EXPECT_EQ(s, "");
        EXPECT_EQ(r.mReadHead, 0u);
        EXPECT_FALSE(r.Skip(100));
        uint64_t big;
        EXPECT_FALSE(r.Read(big));
    }
    // Nine calls are refused in the loop but only three asserts are counted, so a refusal does not
    // always assert.
    EXPECT_EQ(asserts.Count(), 3u);
    EXPECT_TRUE(log.Contains("datasize + mReadHead <= mBufferLength"));
}

TEST(BufferReader, OwnedBufferIsReleased) {
    // The block comes from MemAlloc because passing true hands it to the reader; the test must not
    // free it itself.
    auto* bytes = static_cast<uint8_t*>(MemAlloc(8));
    std::memset(bytes, 0, 8);
    BufferReader r(bytes, 8, true);
    uint32_t v = 1;
    EXPECT_TRUE(r.Read(v));
    EXPECT_EQ(v, 0u);
}

}  // namespace
