/*
 * Checks the wire form of the value serializers bit by bit, then reads the same stream back and
 * compares the values. Optional floats, vectors and scales leave the receiver's value alone where
 * a component was not sent, while colour parameters fall back to their defaults. Arrays of 16-bit
 * values travel as run-length records or raw, whichever is smaller, and a bad array must leave the
 * target untouched. Targets are filled beforehand with values that differ from the expected ones,
 * so a component that was not written shows up.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "networklib/replication/valueserializers.h"
#include "support/bit_strings.h"
#include "transport/bitstream.h"

using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Field;
using testsupport::Strip;

namespace {

// The float's 32-bit pattern, unrounded, since these fields carry floats at full precision.
std::string FloatBits(float f) { return Field(std::bit_cast<uint32_t>(f), 32); }

TEST(ValueSerializers, OptionalFloatsAndPositions) {
    BitStream out;
    SerializeOptionalFloat(out, 3.5f, false);
    EXPECT_EQ(Bits(out), "0");
    float kept = 9.0f;
    ASSERT_TRUE(DeserializeOptionalFloat(out, kept));
    EXPECT_EQ(kept, 9.0f);
    // A missing presence bit is a failure, unlike a presence bit of 0, which succeeds and keeps
    // the value.
    EXPECT_FALSE(DeserializeOptionalFloat(out, kept));  // no bit left

    struct Case {
        Vector3 sent;
        Vector3 arrives;
        std::string bits;
    };
    // Y has a second flag after its presence bit: "10" stands for zero without a float, "11" is
    // followed by one. A magnitude up to the float epsilon counts as zero, negative values
    // included, so such a position takes 33 + 2 + 33 = 68 bits.
    const Case cases[] = {
        {{1, 1e-8f, 2}, {1, 0, 2}, "1" + FloatBits(1) + "10" + "1" + FloatBits(2)},
        {{1, 0.5f, 2}, {1, 0.5f, 2}, "1" + FloatBits(1) + "11" + FloatBits(0.5f) + "1" + FloatBits(2)},
        {{1, -1.1920929e-7f, 2}, {1, 0, 2}, "1" + FloatBits(1) + "10" + "1" + FloatBits(2)},
    };
    for (const Case& c : cases) {
        BitStream s;
        SerializeOptionalVector3(s, c.sent, true, true, true);
        EXPECT_EQ(Bits(s), c.bits);
        Vector3 v{7, 7, 7};
        ASSERT_TRUE(DeserializeOptionalVector3(s, v));
        EXPECT_EQ(v, c.arrives);
    }
    BitStream partial;
    SerializeOptionalVector3(partial, {4, 5, 6}, false, true, false);
    Vector3 v{7, 7, 7};
    ASSERT_TRUE(DeserializeOptionalVector3(partial, v));
    EXPECT_EQ(v, Vector3(7, 5, 7));
    BitStream three;
    // The target still holds (7, 5, 7) from the read before, so x and z must both be replaced to
    // reach (4, 5, 6).
    SerializeOptionalFloat3(three, {4, 5, 6}, true, false, true);
    ASSERT_TRUE(DeserializeOptionalFloat3(three, v));
    EXPECT_EQ(v, Vector3(4, 5, 6));
}

TEST(ValueSerializers, ScalesAndPairsUseTheirShortForms) {
    struct Case {
        const char* name;
        Vector3 sent;
        bool x, y, z;
        size_t bitCount;
        Vector3 arrives;  // onto {9, 9, 9}
    };
    // Three equal components with at least one present take one flag and one float, 33 bits, and
    // set all three on arrival. With none present four flags remain. When x equals z, a flag
    // replaces the second float, and x is sent even if only z was marked: 68 bits instead of 101.
    const Case cases[] = {
        {"uniform", {2, 2, 2}, false, true, false, 33, {2, 2, 2}},
        {"uniform, nothing present", {2, 2, 2}, false, false, false, 4, {9, 9, 9}},
        {"x equals z, only z present", {3, 1, 3}, false, true, true, 1 + 1 + 32 + 1 + 1 + 32, {3, 1, 3}},
        {"all different", {1, 2, 3}, true, true, true, 1 + 33 + 1 + 33 + 33, {1, 2, 3}},
        {"only y", {1, 2, 3}, false, true, false, 1 + 1 + 33 + 1, {9, 2, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitStream s;
        SerializeOptionalTuple(s, c.sent, c.x, c.y, c.z);
        EXPECT_EQ(s.GetNumberOfBitsUsed(), c.bitCount);
        Vector3 v{9, 9, 9};
        ASSERT_TRUE(DeserializeOptionalTuple(s, v));
        EXPECT_EQ(v, c.arrives);
        // Leftover bits would shift every field that follows in a shared stream.
        EXPECT_EQ(s.GetNumberOfUnreadBits(), 0u);
    }
    BitStream pair;
    // Only y is marked present, but x equals it, so the one float is sent as x and the closing 1
    // says that y is the same. Both arrive.
    SerializeFloatPair(pair, {2, 2}, false, true);
    EXPECT_EQ(Bits(pair), "1" + FloatBits(2) + "1");
    Vector2 p{0, 0};
    ASSERT_TRUE(DeserializeFloatPair(pair, p));
    EXPECT_EQ(p, Vector2(2, 2));
    BitStream different;
    SerializeFloatPair(different, {1, 2}, true, true);
    EXPECT_EQ(Bits(different), "1" + FloatBits(1) + "0" + "1" + FloatBits(2));
    ASSERT_TRUE(DeserializeFloatPair(different, p));
    EXPECT_EQ(p, Vector2(1, 2));
}

TEST(ValueSerializers, ColoursAndColourParameters) {
    BitStream grey, coloured;
    // Equal red, green and blue take one byte, followed by alpha: 17 bits. Otherwise alpha comes
    // first and the three channels follow: 33 bits. The order differs between the forms, so a
    // reader must branch on the flag.
    SerializeColour(grey, PackedColour::FromUInt32(0x80404040u));
    EXPECT_EQ(Bits(grey), "1" + Field(0x40, 8) + Field(0x80, 8));
    SerializeColour(coloured, PackedColour::FromUInt32(0x80414040u));
    EXPECT_EQ(Bits(coloured), "0" + Field(0x80, 8) + Field(0x41, 8) + Field(0x40, 8) + Field(0x40, 8));
    PackedColour c;
    ASSERT_TRUE(DeserializeColour(grey, c));
    EXPECT_EQ(c.ToUInt32(), 0x80404040u);
    ASSERT_TRUE(DeserializeColour(coloured, c));
    EXPECT_EQ(c.ToUInt32(), 0x80414040u);

    BitStream defaults;
    SerializeColourParams(defaults, ColourParams());
    // One absent flag for each field: add colour, multiply colour, hue, saturation, brightness.
    EXPECT_EQ(Bits(defaults), "00000");
    ColourParams changed;
    changed.SetAddColour(PackedColour::FromUInt32(0x01020304u));
    changed.SetHue(100);
    changed.SetBrightness(10);
    ASSERT_TRUE(DeserializeColourParams(defaults, changed));  // absent fields become the defaults
    EXPECT_EQ(changed.GetAddColour().ToUInt32(), 0u);
    EXPECT_EQ(changed.GetHue(), 0);
    EXPECT_EQ(changed.GetBrightness(), 255);

    ColourParams sent;
    sent.SetMultColour(PackedColour::FromUInt32(0xFF808080u));
    sent.SetSaturation(7);
    BitStream s;
    SerializeColourParams(s, sent);
    EXPECT_EQ(Bits(s),
              "0"
              "1"
              "1" +
                  Field(0x80, 8) + Field(0xFF, 8) +
                  "0"
                  "1" +
                  Field(7, 16) + "0");
    ColourParams received;
    ASSERT_TRUE(DeserializeColourParams(s, received));
    EXPECT_EQ(received.GetMultColour().ToUInt32(), 0xFF808080u);
    EXPECT_EQ(received.GetSaturation(), 7);

    // Cut inside the hue, saturation and brightness: the colours already read stay applied,
    // the last three are not applied.
    BitStream cut;
    // The hue is flagged as present, but 8 of its 16 bits are all that follow, so the read fails
    // there.
    testsupport::Fill(cut,
                      "0"
                      "1"
                      "1" +
                          Field(0x10, 8) + Field(0xFF, 8) + "1" + Field(5, 8));
    ColourParams target;
    target.SetHue(42);
    EXPECT_FALSE(DeserializeColourParams(cut, target));
    EXPECT_EQ(target.GetMultColour().ToUInt32(), 0xFF101010u);
    EXPECT_EQ(target.GetHue(), 42);
}

TEST(ValueSerializers, RunLengthRecords) {
    std::vector<uint16_t> equal(256, 7), out(256);
    // A head word up to 128 repeats the next word that often; a head above 128 announces head -
    // 128 literal words. 256 equal values need two full repeats.
    EXPECT_EQ(CompressU16Runs(equal.data(), out.data(), 256), 4u);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 4), (std::vector<uint16_t>{128, 7, 128, 7}));
    std::vector<uint16_t> distinct(256);
    for (uint16_t i = 0; i < 256; ++i) distinct[i] = i;
    // Without repeats each value costs a word and the heads come on top, so the records would
    // outgrow the 256 words available.
    EXPECT_EQ(CompressU16Runs(distinct.data(), out.data(), 256), kRunsDoNotFit);
    const std::vector<uint16_t> mixed = {1, 2, 3, 3, 3, 4};
    ASSERT_EQ(CompressU16Runs(mixed.data(), out.data(), 6), kRunsDoNotFit);  // 130 1 2 3 3 129 4 is 7 words
    const std::vector<uint16_t> runs = {5, 5, 5, 5, 9, 9, 9, 9, 1};
    // Nine values become six words: 4 times 5, 4 times 9, and 129 for the single literal 1.
    ASSERT_EQ(CompressU16Runs(runs.data(), out.data(), 9), 6u);
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 6), (std::vector<uint16_t>{4, 5, 4, 9, 129, 1}));
    std::vector<uint16_t> back(9);
    EXPECT_EQ(DecompressU16Runs(out.data(), back.data(), 9, 6), 9u);
    EXPECT_EQ(back, runs);
    // Records that overrun the source or the count.
    const std::vector<uint16_t> hostile[] = {{3}, {130, 1}, {200, 1, 2, 3}, {5, 1, 5, 1}, {65535, 1}};
    // In turn: a head without its value, two literals with one there, 72 literals with three
    // there, ten values for nine places, and the largest possible head.
    for (const auto& records : hostile)
        EXPECT_EQ(DecompressU16Runs(records.data(), back.data(), 9, static_cast<uint32_t>(records.size())),
                  kRunsDoNotFit);
}

TEST(ValueSerializers, CompressedArraysRoundTripAndAreSentRawWhenThatIsSmaller) {
    std::vector<uint16_t> equal(256, 7);
    BitStream small;
    SerializeCompressedU16Array(small, equal.data(), 256);
    EXPECT_EQ(Bits(small), Strip("1 " + Field(4, 8) + " 0000000 " + "10000000 00000000 00000111 00000000" +
                                 "10000000 00000000 00000111 00000000"));
    std::vector<uint16_t> distinct(256);
    for (uint16_t i = 0; i < 256; ++i) distinct[i] = static_cast<uint16_t>(i * 3);
    BitStream raw;
    SerializeCompressedU16Array(raw, distinct.data(), 256);
    // One flag bit and 7 bits of padding, then 256 values of two bytes: 4104 bits.
    EXPECT_EQ(raw.GetNumberOfBitsUsed(), 8u + 512 * 8);
    EXPECT_EQ(Bits(raw).substr(0, 8 + 16),
              "0"
              "0000000" +
                  Field(0, 8) + Field(0, 8));

    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20240607);
    for (int round = 0; round < 200; ++round) {
        // The first 190 rounds use up to 300 values, the last ten up to 3000, so the word count
        // field takes many widths.
        const uint32_t count = 1 + random() % (round < 190 ? 300 : 3000);
        std::vector<uint16_t> values(count);
        for (uint32_t i = 0; i < count; ++i)
            values[i] = i > 0 && random() % 3 ? values[i - 1] : static_cast<uint16_t>(random() % 5);
        BitStream s;
        // The padding depends on the position in the stream, so writer and reader must both start
        // one bit in to agree on it.
        s.Write(true);  // not at a byte boundary
        SerializeCompressedU16Array(s, values.data(), count);
        bool first = false;
        ASSERT_TRUE(s.Read(first));
        // 0xFFFF lies outside the generated values 0 to 4, so a place that was skipped cannot
        // pass.
        std::vector<uint16_t> back(count, 0xFFFF);
        ASSERT_TRUE(DeserializeCompressedU16Array(s, back.data(), count)) << round;
        ASSERT_EQ(back, values) << round;
    }
}

TEST(ValueSerializers, MalformedArraysFailAndLeaveTheValues) {
    // Eight 4s travel as 1, m = 2 in 3 bits, 4 zero bits, then the words 8 and 4 (one repeat).
    const std::vector<uint16_t> values(8, 4);
    BitStream good;
    SerializeCompressedU16Array(good, values.data(), 8);
    EXPECT_EQ(Bits(good), Strip("1 010 0000" + Field(0x0800, 16) + Field(0x0400, 16)));
    struct Case {
        const char* name;
        std::string bits;
        uint32_t count;
    };
    // The word count field is as wide as count - 1 needs: 3 bits for 8 values, 4 bits for 9. Words
    // travel low byte first, so 0x0900 is a repeat of 9, one too many for 8 places, and 0x8500 is
    // 133, five literals with one word left. The raw case has 15 of its 16 bytes.
    const Case cases[] = {
        {"empty", "", 8},
        {"raw and short", "0 0000000" + std::string(8 * 15, '0'), 8},
        {"no values at all", "0 0000000", 0},
        {"decoded count differs", "1 0010 000" + Field(0x0800, 16) + Field(0x0400, 16), 9},
        {"words field beyond the count", "1 111 0000" + Field(0, 64), 7},
        {"zero words", "1 000 0000", 8},
        {"records cut short", "1 010 0000" + Field(0x0800, 16), 8},
        {"a repeat past the count", "1 010 0000" + Field(0x0900, 16) + Field(0x0400, 16), 8},
        {"a literal past the words", "1 010 0000" + Field(0x8500, 16) + Field(0x0400, 16), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitStream in;
        testsupport::Fill(in, c.bits);
        // At least one element, so that the case with count 0 still has a place to check for stray
        // writes.
        std::vector<uint16_t> target(std::max<uint32_t>(c.count, 1), 0xABCD);
        EXPECT_FALSE(DeserializeCompressedU16Array(in, target.data(), c.count));
        for (uint16_t v : target) EXPECT_EQ(v, 0xABCD);
    }
}

}  // namespace
