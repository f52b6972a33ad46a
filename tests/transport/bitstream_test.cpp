/*
 * Pins down the bit layout that BitStream, RakString and RakNetGUID put on the wire, and what
 * their reads and writes do at the edges. Expected layouts are strings of '0' and '1', most
 * significant bit first: written streams are turned into such text and compared, and Pack turns
 * text into bytes for a read-only view to read. The longer tests write a sequence of fields and
 * read it back in the same order, because the stream carries no type tags and a field read out of
 * turn would shift what follows it. A recurring check is that a refused read or copy changes
 * neither its target nor the read offset.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "support/bit_strings.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

using RakNet::BitSize_t;
using RakNet::BitStream;
using RakNet::RakNetGUID;
using RakNet::RakString;
using testsupport::Bits;
using testsupport::Strip;

namespace {

// A buffer holding the given '0'/'1' characters (blanks ignored); returns its bit count.
BitSize_t Pack(const std::string& pattern, std::vector<unsigned char>& bytes) {
    // The size counts blanks too, so it is never too small. The extra byte keeps the buffer
    // non-empty even for an empty pattern.
    bytes.assign(pattern.size() / 8 + 1, 0);
    BitSize_t n = 0;
    for (char c : pattern) {
        if (c == ' ') continue;
        // Bit n lands in byte n / 8, counted from the top: bit 10 goes to byte 1 under the mask
        // 0x80 >> 2, which is 0x20. Since the buffer starts zeroed, a '0' needs no write, just the
        // step of n.
        if (c == '1') bytes[n >> 3] |= static_cast<unsigned char>(0x80 >> (n & 7));
        ++n;
    }
    return n;
}

TEST(BitStream, WritesTheGoldenBitStrings) {
    struct Case {
        const char* name;
        void (*write)(BitStream&);
        const char* bits;
    };
    // A ranged number travels as its offset from the minimum, in as many bits as the span needs:
    // 12 in 10..13 is offset 2 of a span of 3, so two bits, "10". Fields wider than a byte go low
    // byte first: 0x2C1 in ten bits is 0xC1, then the low two bits of 0x02. Plain integers go high
    // byte first, so the two forms are not interchangeable on the wire.
    const Case cases[] = {
        {"single bits", [](BitStream& s) { s.Write(true), s.Write(false), s.Write(true), s.Write(true); }, "1011"},
        {"3-bit field",
         [](BitStream& s) {
             const unsigned char v = 5;
             s.WriteBits(&v, 3);
         },
         "101"},
        {"6-bit field keeps only the low bits",
         [](BitStream& s) {
             // The value is 11101010, with two bits set above the field. They must not spill into
             // the stream, so just 101010 is expected.
             const unsigned char v = 0xC0 | 42;
             s.WriteBits(&v, 6);
         },
         "101010"},
        {"10-bit field: first byte whole, then the low 2 bits of the second",
         [](BitStream& s) {
             const unsigned char v[2] = {0xAB, 0x03};
             s.WriteBits(v, 10);
         },
         "10101011 11"},
        {"uint8 after one bit", [](BitStream& s) { s.Write(true), s.Write(uint8_t{0x81}); }, "1 10000001"},
        {"uint16 in network order after one bit", [](BitStream& s) { s.Write(false), s.Write(uint16_t{0x1234}); },
         "0 00010010 00110100"},
        {"int16 -2", [](BitStream& s) { s.Write(int16_t{-2}); }, "11111111 11111110"},
        {"uint32 after three bits",
         [](BitStream& s) {
             const unsigned char kind = 1;
             s.WriteBits(&kind, 3);
             s.Write(uint32_t{0x80000001});
         },
         "001 10000000 00000000 00000000 00000001"},
        {"uint64 big-endian", [](BitStream& s) { s.Write(uint64_t{0x0102030405060708}); },
         "00000001 00000010 00000011 00000100 00000101 00000110 00000111 00001000"},
        {"float 1.0 is 0x3F800000", [](BitStream& s) { s.Write(1.0f); }, "00111111 10000000 00000000 00000000"},
        {"float -2.5 after a bit is 0xC0200000", [](BitStream& s) { s.Write(true), s.Write(-2.5f); },
         "1 11000000 00100000 00000000 00000000"},
        {"GUID: 64 bits", [](BitStream& s) { s.Write(RakNetGUID(0xFF)); },
         "00000000 00000000 00000000 00000000 00000000 00000000 00000000 11111111"},
        {"ranged 0..31 takes 5 bits", [](BitStream& s) { s.WriteBitsFromIntegerRange<uint32_t>(9, 0, 31); }, "01001"},
        {"ranged 0..0x3FF: low byte first, then the low 2 bits",
         [](BitStream& s) { s.WriteBitsFromIntegerRange<uint32_t>(0x2C1, 0, 0x3FF); }, "11000001 10"},
        {"ranged collision mask 0..0x7FFF: 15 bits",
         [](BitStream& s) { s.WriteBitsFromIntegerRange<uint16_t>(0x1234, 0, 0x7FFF); }, "00110100 0010010"},
        {"ranged player-listing mask 0..0x3FFFF: 18 bits",
         [](BitStream& s) { s.WriteBitsFromIntegerRange<uint32_t>(0x2A5F0, 0, 0x3FFFF); }, "11110000 10100101 10"},
        {"ranged with a minimum sends the offset", [](BitStream& s) { s.WriteBitsFromIntegerRange<int>(12, 10, 13); },
         "10"},
        {"ranged over one value sends nothing",
         [](BitStream& s) { s.Write(true), s.WriteBitsFromIntegerRange<int>(7, 7, 7); }, "1"},
        {"ranged 24-bit network id", [](BitStream& s) { s.WriteBitsFromIntegerRange<uint32_t>(0x010203, 0, 0xFFFFFF); },
         "00000011 00000010 00000001"},
        {"aligned bytes pad with zeros",
         [](BitStream& s) {
             // One bit is written, so seven zeros fill the byte before 'A' starts at bit 8.
             s.Write(true);
             s.WriteAlignedBytes(reinterpret_cast<const unsigned char*>("AB"), 2);
         },
         "1 0000000 01000001 01000010"},
        {"aligned bytes at a boundary add no padding",
         [](BitStream& s) {
             s.Write(uint8_t{0});
             s.WriteAlignedBytes(reinterpret_cast<const unsigned char*>("A"), 1);
         },
         "00000000 01000001"},
        {"alignment alone", [](BitStream& s) { s.Write(true), s.AlignWriteToByteBoundary(); }, "10000000"},
        {"RakString after a 3-bit kind: length, padding, bytes",
         [](BitStream& s) {
             // Three bits of kind and sixteen of length end at bit 19, so five bits of padding
             // bring the text to bit 24. The length itself is not aligned.
             const unsigned char kind = 4;
             s.WriteBits(&kind, 3);
             EXPECT_TRUE(RakString("ab").Serialize(s));
         },
         "100 00000000 00000010 00000 01100001 01100010"},
        {"empty RakString is its length alone", [](BitStream& s) { EXPECT_TRUE(RakString().Serialize(s)); },
         "00000000 00000000"},
        {"empty RakString off a boundary pads",
         [](BitStream& s) {
             // The padding is written even when no text follows: 1 + 16 bits are rounded up to 24.
             // A reader has to skip it for an empty string as well, or the next field would be
             // read seven bits early.
             s.Write(true);
             EXPECT_TRUE(RakString("").Serialize(s));
         },
         "1 00000000 00000000 0000000"},
    };
    for (const Case& c : cases) {
        BitStream stream;
        c.write(stream);
        EXPECT_EQ(Bits(stream), Strip(c.bits)) << c.name;
    }
}

TEST(BitStream, ReadsTheGoldenBitStringsBack) {
    std::vector<unsigned char> bytes;
    // The first five fields take 1 + 1 + 16 + 3 + 10 = 31 bits, so a single padding bit precedes
    // the aligned 'A' at bit 32. The string's length then starts at bit 40 and ends at 56, already
    // on a boundary, and its text follows with no padding. The closing bit is bit 72 and shows
    // that nothing was skipped or read twice.
    const BitSize_t n =
        Pack("1 0 00010010 00110100 101 11000001 10 0 01000001 00000000 00000010 01100001 01100010 1", bytes);
    BitStream in = BitStream::ReadOnlyView(bytes.data(), n);
    bool a = false, b = true;
    uint16_t word = 0;
    unsigned char field = 0;
    uint32_t ranged = 0;
    unsigned char aligned = 0;
    RakString text;
    bool last = false;
    ASSERT_TRUE(in.Read(a));
    ASSERT_TRUE(in.Read(b));
    ASSERT_TRUE(in.Read(word));
    ASSERT_TRUE(in.ReadBits(&field, 3));
    ASSERT_TRUE(in.ReadBitsFromIntegerRange<uint32_t>(ranged, 0, 0x3FF));
    ASSERT_TRUE(in.ReadAlignedBytes(&aligned, 1));
    ASSERT_TRUE(text.Deserialize(in));
    ASSERT_TRUE(in.Read(last));
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(field, 5);
    EXPECT_EQ(ranged, 0x2C1u);
    EXPECT_EQ(aligned, 'A');
    EXPECT_EQ(text.Str(), "ab");
    EXPECT_TRUE(last);
    EXPECT_EQ(in.GetNumberOfUnreadBits(), 0u);
    EXPECT_FALSE(in.Read(last));
}

TEST(BitStream, ReadsThatRunOutFailAndConsumeNothing) {
    std::vector<unsigned char> bytes;
    const BitSize_t n = Pack("1111111 0", bytes);             // 8 bits of a 1-byte buffer
    BitStream in = BitStream::ReadOnlyView(bytes.data(), 7);  // only 7 of them are ours
    ASSERT_EQ(n, 8u);
    uint8_t byte = 0x55;
    // The eighth bit exists in memory but lies outside the view, so the limit has to be counted in
    // bits and not in whole bytes.
    EXPECT_FALSE(in.Read(byte));
    EXPECT_EQ(byte, 0x55);
    EXPECT_EQ(in.GetReadOffset(), 0u);

    unsigned char field[2] = {9, 9};
    EXPECT_FALSE(in.ReadBits(field, 8));
    EXPECT_TRUE(in.ReadBits(field, 7));
    // Seven bits come back right-justified, as 0x7F and not 0xFE, mirroring WriteBits, which takes
    // the low bits of a partial byte.
    EXPECT_EQ(field[0], 0x7F);
    EXPECT_EQ(in.GetNumberOfUnreadBits(), 0u);

    bool bit = false;
    float f = 3.0f;
    uint64_t wide = 1;
    RakNetGUID guid(5);
    EXPECT_FALSE(in.Read(bit));
    EXPECT_FALSE(in.Read(f));
    EXPECT_FALSE(in.Read(wide));
    EXPECT_FALSE(in.Read(guid));
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(wide, 1u);
    EXPECT_EQ(guid, RakNetGUID(5));

    // Aligned reads: the padding must fit, and so must every byte.
    in.SetReadOffset(1);
    // From bit 1 the next boundary is bit 8, past the 7-bit end. The read fails as a whole, and
    // the offset stays at 1 instead of stopping partway through the padding.
    EXPECT_FALSE(in.ReadAlignedBytes(field, 1));
    EXPECT_EQ(in.GetReadOffset(), 1u);
    EXPECT_TRUE(in.ReadAlignedBytes(field, 0));
    EXPECT_EQ(in.GetReadOffset(), 7u) << "aligning stops at the end";
    // An offset past the end is clamped to the end, here from 100 to 7, so the count of unread
    // bits cannot go below zero.
    in.SetReadOffset(100);
    EXPECT_EQ(in.GetReadOffset(), 7u);

    // Zero bits need no buffer, at any position and in an empty view.
    for (BitSize_t at : {0u, 3u, 7u}) {
        in.SetReadOffset(at);
        EXPECT_TRUE(in.ReadBits(nullptr, 0));
        EXPECT_EQ(in.GetReadOffset(), at);
    }
    BitStream empty = BitStream::ReadOnlyView(nullptr, 0);
    EXPECT_TRUE(empty.ReadBits(nullptr, 0));
    EXPECT_TRUE(empty.ReadAlignedBytes(nullptr, 0));
}

TEST(BitStream, RangedReadsRefuseNumbersBeyondTheRange) {
    BitStream out;
    out.WriteBitsFromIntegerRange<uint32_t>(15, 0, 15);  // 1111 in 4 bits
    uint32_t value = 3;
    // The range 0..9 needs four bits, as 0..15 does, so the pattern 1111 is readable but decodes
    // to 15. A reader must check the decoded number against the maximum, because the bit width
    // alone lets 10 to 15 through.
    EXPECT_FALSE(out.ReadBitsFromIntegerRange<uint32_t>(value, 0, 9));
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(out.GetReadOffset(), 0u);
    int shifted = 0;
    // The same four bits, left unread by the refusal, are valid here: the span of -5..10 is 15,
    // and -5 + 15 gives 10.
    EXPECT_TRUE(out.ReadBitsFromIntegerRange<int>(shifted, -5, 10));
    EXPECT_EQ(shifted, 10);

    testsupport::AssertCounter asserts;
    BitStream outside;
    // An out-of-range write raises one assertion yet still emits the four bits its range calls
    // for, so the fields after it keep their positions. 20 is 10100, of which 0100 remains.
    outside.WriteBitsFromIntegerRange<uint32_t>(20, 0, 9);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(Bits(outside), "0100") << "the low bits of 20";
}

TEST(BitStream, RakStringRefusesShortAndOverlongData) {
    struct Case {
        const char* name;
        const char* bits;
    };
    const Case cases[] = {
        {"no length", "0000000"},
        {"half a length", "00000000 0000"},
        {"length 3, two bytes", "00000000 00000011 01100001 01100010"},
        {"length 1, padding cut", "0 00000000 00000001 000"},
        {"length 0xFFFF, nothing", "11111111 11111111"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes;
        BitStream in = BitStream::ReadOnlyView(bytes.data(), Pack(c.bits, bytes));
        // Just the "padding cut" pattern begins with a lone 0 and a blank; reading starts after
        // that bit. Its length then ends at bit 17 and the padding would run to bit 24, but the
        // pattern has 20 bits.
        in.SetReadOffset(std::string(c.bits).starts_with("0 ") ? 1 : 0);
        const BitSize_t start = in.GetReadOffset();
        RakString text("kept");
        // The length may already have been read when the failure shows, so Deserialize has to put
        // the offset back to where the string began and leave the old text in place.
        EXPECT_FALSE(text.Deserialize(in)) << c.name;
        EXPECT_EQ(text.Str(), "kept") << c.name;
        EXPECT_EQ(in.GetReadOffset(), start) << c.name;
    }

    BitStream out;
    // One byte over the limit is refused before anything reaches the stream, not even the length.
    // The string of exactly the limit, below, must survive the round trip.
    EXPECT_FALSE(RakString(std::string(RakString::kMaxSerializedLength + 1, 'x')).Serialize(out));
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 0u);
    const std::string longest(RakString::kMaxSerializedLength, 'y');
    EXPECT_TRUE(RakString(longest).Serialize(out));
    RakString back;
    EXPECT_TRUE(back.Deserialize(out));
    EXPECT_EQ(back.Str(), longest);
}

TEST(BitStream, ViewsHoldExactlyTheirBitsAndRefuseWrites) {
    const unsigned char buffer[3] = {0xFF, 0xFF, 0xFF};
    // Nine bits from the second byte on: all of buffer[1] and the top bit of buffer[2]. The third
    // read must fail although seven more set bits follow in memory.
    BitStream view = BitStream::ReadOnlyView(buffer + 1, 9);
    EXPECT_TRUE(view.IsReadOnly());
    EXPECT_EQ(view.GetNumberOfBitsUsed(), 9u);
    uint8_t byte = 0;
    bool bit = false;
    EXPECT_TRUE(view.Read(byte));
    EXPECT_TRUE(view.Read(bit));
    EXPECT_FALSE(view.Read(bit));

    testsupport::AssertCounter asserts;
    // Each of these three calls would change the stream, so each raises an assertion and does
    // nothing else. Moving the write offset counts as a change because it would cut the view's
    // length.
    view.Write(true);
    view.SetWriteOffset(0);
    view.WriteAlignedBytes(buffer, 1);
    EXPECT_EQ(asserts.Count(), 3u);
    EXPECT_EQ(view.GetNumberOfBitsUsed(), 9u);
    EXPECT_EQ(buffer[1], 0xFF);

    // Reset turns the view into an ordinary stream of its own.
    view.Reset();
    // The write after the reset must go to storage of the stream's own. The buffer still holding
    // 0xFF shows that it was not written through, and the assertion count stays at 3 because
    // writing is allowed again.
    view.Write(false);
    EXPECT_EQ(Bits(view), "0");
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(asserts.Count(), 3u);

    BitStream empty = BitStream::ReadOnlyView(buffer, 0);
    EXPECT_FALSE(empty.Read(bit));
}

TEST(BitStream, WriteOffsetCutsBackAndFillsInALengthField) {
    BitStream out;
    out.Write(true);
    const BitSize_t placeholder = out.GetWriteOffset();
    out.Write(uint16_t{0});
    const BitSize_t dataStart = out.GetWriteOffset();
    out.Write(uint8_t{0xA5});
    out.Write(true);
    const BitSize_t end = out.GetWriteOffset();

    // The length field starts at bit 1, the data at bit 17, and the end is bit 26, so 9 is filled
    // in. Going back to the end afterwards is essential: the write offset is also the stream's
    // length, and without that step the stream would stop at bit 17 and lose the data.
    out.SetWriteOffset(placeholder);
    out.Write(static_cast<uint16_t>(end - dataStart));
    out.SetWriteOffset(end);
    EXPECT_EQ(Bits(out),
              "1"
              "0000000000001001"
              "10100101"
              "1");

    // Cut back inside a byte, then write over the cut bits.
    out.SetWriteOffset(end - 5);
    EXPECT_EQ(out.GetNumberOfBitsUsed(), end - 5);
    // The cut leaves bit 21 as the next to write, after the first four bits of 0xA5. Bit 22 held a
    // 1 before the cut, so writing false has to clear the old bit; merely combining new bits with
    // old ones would show a 1 here.
    out.Write(false);
    out.Write(false);
    EXPECT_EQ(Bits(out),
              "1"
              "0000000000001001"
              "101000");

    // A write offset past everything ever written reads as zeros.
    BitStream fresh;
    fresh.Write(true);
    fresh.SetWriteOffset(12);
    fresh.Write(true);
    EXPECT_EQ(Bits(fresh), "1000000000001");

    // Reading follows the cut.
    BitStream cut;
    cut.Write(uint32_t{0xFFFFFFFF});
    uint8_t byte = 0;
    ASSERT_TRUE(cut.Read(byte));
    // Eight bits were read and four remain, so the read offset is pulled back from 8 to 4.
    // Otherwise it would lie beyond the end of the stream.
    cut.SetWriteOffset(4);
    EXPECT_EQ(cut.GetReadOffset(), 4u);
    EXPECT_FALSE(cut.Read(byte));
}

TEST(BitStream, AppendsAnotherStreamAtAnyAlignment) {
    BitStream part;
    part.Write(uint16_t{0xBEEF});
    part.Write(true);
    part.Write(false);
    part.Write(true);
    const std::string partBits = Bits(part);
    // Leads of 0 to 8 bits cover each position within a byte, and 8 covers a boundary after data.
    // The appended part is 19 bits long, so its own end is off a boundary too.
    for (int lead = 0; lead < 9; ++lead) {
        BitStream whole;
        for (int i = 0; i < lead; ++i) whole.Write(i % 2 == 0);
        const std::string leadBits = Bits(whole);
        uint8_t skip = 0;
        ASSERT_TRUE(part.Read(skip));  // the other stream's read position plays no part
        whole.Write(part);
        // Without this the read above would fail on the third round, as 19 bits hold just two
        // whole bytes.
        part.ResetReadPointer();
        EXPECT_EQ(Bits(whole), leadBits + partBits) << lead;
    }
    BitStream self;
    self.Write(true);
    self.Write(false);
    self.Write(true);
    // A stream appended to itself grows while it is being copied, so the amount to copy must be
    // the length from before the call: three bits become six.
    self.Write(self);
    EXPECT_EQ(Bits(self), "101101");
}

TEST(BitStream, AppendsUnreadBitsOfAnotherStreamAtAnyAlignment) {
    BitStream source;
    for (int i = 0; i < 300; ++i) source.Write(static_cast<uint8_t>(i * 37));  // beyond the inline buffer
    const std::string sourceBits = Bits(source);
    for (int lead = 0; lead < 9; ++lead) {
        for (BitSize_t start : {BitSize_t{0}, BitSize_t{3}, BitSize_t{8}, BitSize_t{13}}) {
            for (BitSize_t count : {BitSize_t{0}, BitSize_t{5}, BitSize_t{64}, BitSize_t{1000}}) {
                BitStream whole;
                for (int i = 0; i < lead; ++i) whole.Write(i % 2 == 0);
                const std::string leadBits = Bits(whole);
                // The copy with a count starts at the source's read offset and moves it on, unlike
                // the whole-stream append, which ignores it. The offset therefore has to be set
                // anew for each combination. The furthest copy ends at bit 1013 of 2400.
                source.SetReadOffset(start);
                ASSERT_TRUE(whole.Write(source, count));
                EXPECT_EQ(Bits(whole), leadBits + sourceBits.substr(start, count)) << lead << " " << start;
                EXPECT_EQ(source.GetReadOffset(), start + count);
            }
        }
    }
    // Too few unread bits: nothing is copied and the source stays where it was.
    BitStream whole;
    source.SetReadOffset(source.GetNumberOfBitsUsed() - 4);
    EXPECT_FALSE(whole.Write(source, 5));
    EXPECT_EQ(whole.GetNumberOfBitsUsed(), 0u);
    EXPECT_EQ(source.GetNumberOfUnreadBits(), 4u);
}

TEST(BitStream, GrowsBeyondItsInlineBufferAndRoundTripsEveryForm) {
    // A long random mix of every form, written then read back; it outgrows the inline buffer
    // several times and keeps every field at a random bit position.
    std::mt19937_64 random(20240611);
    using Value = std::variant<bool, uint8_t, int16_t, uint32_t, int64_t, float, RakNetGUID, std::string,
                               std::vector<unsigned char>, std::pair<uint32_t, uint32_t>>;
    std::vector<Value> values;
    // A field's byte vector does not tell its width, since 9 and 16 bits both take two bytes. The
    // widths are kept here in writing order, and the read loop takes the next one whenever it
    // meets such a vector.
    std::vector<int> fieldBits;
    BitStream out;
    for (int i = 0; i < 3000; ++i) {
        switch (random() % 10) {
            case 0:
                values.emplace_back(random() % 2 == 0);
                out.Write(std::get<bool>(values.back()));
                break;
            case 1:
                values.emplace_back(static_cast<uint8_t>(random()));
                out.Write(std::get<uint8_t>(values.back()));
                break;
            case 2:
                values.emplace_back(static_cast<int16_t>(random()));
                out.Write(std::get<int16_t>(values.back()));
                break;
            case 3:
                values.emplace_back(static_cast<uint32_t>(random()));
                out.Write(std::get<uint32_t>(values.back()));
                break;
            case 4:
                values.emplace_back(static_cast<int64_t>(random()));
                out.Write(std::get<int64_t>(values.back()));
                break;
            case 5:
                // The result is always finite. A float made from random bits could be a NaN, which
                // does not equal itself and would fail the comparison after a correct round trip.
                values.emplace_back(static_cast<float>(random() % 100000) / 7.0f);
                out.Write(std::get<float>(values.back()));
                break;
            case 6:
                values.emplace_back(RakNetGUID(random()));
                out.Write(std::get<RakNetGUID>(values.back()));
                break;
            case 7: {
                // A bool first knocks the text off the byte boundary half of the time.
                const bool lead = random() % 2 == 0;
                // The lead bit is recorded as a value of its own, before the text, so that the
                // read loop consumes it in its place.
                values.emplace_back(lead);
                out.Write(lead);
                std::string text(random() % 12, 'x');
                for (char& c : text) c = static_cast<char>('a' + random() % 26);
                values.emplace_back(text);
                ASSERT_TRUE(RakString(text).Serialize(out));
                break;
            }
            case 8: {
                const int bits = 1 + static_cast<int>(random() % 20);
                std::vector<unsigned char> field((bits + 7) / 8);
                for (auto& b : field) b = static_cast<unsigned char>(random());
                // Clears the bits of the last byte that are not sent, or the comparison after
                // reading would fail on them. For 10 bits the second byte is masked with 3.
                if (bits % 8) field.back() &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
                values.emplace_back(field);
                fieldBits.push_back(bits);
                out.WriteBits(field.data(), bits);
                break;
            }
            default: {
                const uint32_t maximum = static_cast<uint32_t>(random() % 0x40000);
                // The modulus is maximum + 1 so that the maximum itself can occur. A maximum of 0
                // leaves the single value 0, which is written in no bits at all and must still
                // read back.
                const uint32_t value = maximum ? static_cast<uint32_t>(random() % (maximum + 1)) : 0;
                values.emplace_back(std::pair(value, maximum));
                out.WriteBitsFromIntegerRange<uint32_t>(value, 0, maximum);
                break;
            }
        }
    }
    EXPECT_GT(out.GetNumberOfBytesUsed(), 4 * 256u);

    size_t field = 0;
    for (const Value& expected : values) {
        // A failed ASSERT inside this lambda returns from the lambda, not from the test, so the
        // loop goes on with the next value. After one failed read the later ones are likely to be
        // out of step, and the first failure reported is the one to look at.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    RakString text;
                    ASSERT_TRUE(text.Deserialize(out));
                    EXPECT_EQ(text.Str(), v);
                } else if constexpr (std::is_same_v<T, std::vector<unsigned char>>) {
                    // The 0xEE filling shows that ReadBits replaces a partial last byte as a
                    // whole: after a 10-bit read the second byte must be 0 to 3, with none of the
                    // old high bits left.
                    std::vector<unsigned char> got(v.size(), 0xEE);
                    ASSERT_TRUE(out.ReadBits(got.data(), fieldBits[field++]));
                    EXPECT_EQ(got, v);
                } else if constexpr (std::is_same_v<T, std::pair<uint32_t, uint32_t>>) {
                    uint32_t got = 0;
                    ASSERT_TRUE(out.ReadBitsFromIntegerRange<uint32_t>(got, 0, v.second));
                    EXPECT_EQ(got, v.first);
                } else {
                    T got{};
                    ASSERT_TRUE(out.Read(got));
                    EXPECT_EQ(got, v);
                }
            },
            expected);
    }
    EXPECT_EQ(out.GetNumberOfUnreadBits(), 0u);
}

TEST(BitStream, ResetEmptiesTheStreamForReuse) {
    BitStream out;
    for (int i = 0; i < 600; ++i) out.Write(uint8_t{0xFF});
    out.Reset();
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 0u);
    EXPECT_EQ(out.GetReadOffset(), 0u);
    out.Write(true);
    // Moving the offset from 1 to 16 exposes fifteen bits that were never written since the reset.
    // The buffer was full of ones, so leftovers would be visible.
    out.SetWriteOffset(16);
    EXPECT_EQ(Bits(out), "1000000000000000") << "nothing from before the reset shows through";
}

TEST(RakNetGUID, TextFormsAndComparisons) {
    EXPECT_EQ(RakNetGUID().ToString(), "UNASSIGNED_RAKNET_GUID");
    EXPECT_EQ(RakNet::UNASSIGNED_RAKNET_GUID.ToString(), "UNASSIGNED_RAKNET_GUID");
    EXPECT_FALSE(RakNet::UNASSIGNED_RAKNET_GUID.IsAssigned());
    EXPECT_EQ(RakNetGUID(76561198000000000ull).ToString(), "76561198000000000");
    EXPECT_EQ(RakNetGUID(0).ToString(), "0");

    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    // The largest ordinary value is 18446744073709551614, one below the all-ones value that stands
    // for unassigned and has its name as its text. 18446744073709551616 is 2 to the power of 64
    // and must be refused rather than wrap to 0. Signs, blanks and trailing characters are refused
    // as well.
    const Case cases[] = {
        {"12345", true, 12345},
        {"0", true, 0},
        {"18446744073709551614", true, 18446744073709551614ull},
        {"UNASSIGNED_RAKNET_GUID", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"12x", false, 0},
    };
    for (const Case& c : cases) {
        // Starting from 777 makes a refused text visible: the value must still be 777 afterwards,
        // not 0 and not a partly parsed number such as 12 from "12x".
        RakNetGUID guid(777);
        guid.systemIndex = 3;
        EXPECT_EQ(guid.FromString(c.text), c.ok) << c.text;
        EXPECT_EQ(guid.g, c.ok ? c.value : 777u) << c.text;
        if (c.ok) {
            EXPECT_EQ(guid.ToString(), c.text) << c.text;
        }
    }

    RakNetGUID a(5), b(5);
    a.systemIndex = 1;
    b.systemIndex = 2;
    EXPECT_EQ(a, b) << "the system index is a local cache, not part of the identity";
    EXPECT_LT(RakNetGUID(4), a);

    // On the wire only the value travels.
    BitStream out;
    out.Write(a);
    RakNetGUID back;
    // A stale index is planted so that the read has to clear it. An index kept from an earlier
    // value would belong to another GUID.
    back.systemIndex = 9;
    ASSERT_TRUE(out.Read(back));
    EXPECT_EQ(back.g, 5u);
    EXPECT_EQ(back.systemIndex, RakNetGUID::kUnassignedSystemIndex);
}

TEST(NetworkID, UnassignedIsAllOnes) {
    EXPECT_EQ(RakNet::UNASSIGNED_NETWORK_ID, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(RakNet::NetworkIDToString(RakNet::UNASSIGNED_NETWORK_ID), "18446744073709551615");
    EXPECT_EQ(RakNet::NetworkIDToString(42), "42");
    // All 64 bits set is -1 in two's complement, so the same bits give both the signed and the
    // unsigned form.
    EXPECT_EQ(static_cast<int64_t>(RakNet::UNASSIGNED_NETWORK_ID), -1) << "scripts see the signed form";
}

}  // namespace
