/*
 * Exercises Base64 coding and the compressed blocks, both as raw bytes and in their Base64 text
 * form. A block is a 16-byte header of four 32-bit words (version, header size, raw length, packed
 * length) followed by the packed body. The tests round-trip data, then patch header words or
 * damage bytes and expect decoding to fail, empty the output and log a rejection. Input over the
 * length limit has to be refused at encoding too.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/compressedstring.h"

namespace {

std::string BytesToString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Index 2 reads bytes 8 to 11, for example. The caller must make sure the block holds at least 4 *
// index + 4 bytes; memcpy avoids alignment and aliasing trouble.
uint32_t HeaderWord(const std::vector<uint8_t>& block, int index) {
    uint32_t v = 0;
    std::memcpy(&v, block.data() + 4 * index, 4);  // little-endian host
    return v;
}

void SetHeaderWord(std::vector<uint8_t>& block, int index, uint32_t v) { std::memcpy(block.data() + 4 * index, &v, 4); }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const char* cases[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (auto& c : cases) {
        EXPECT_EQ(Base64Encode(c[0], std::strlen(c[0])), c[1]);
        EXPECT_EQ(BytesToString(Base64Decode(c[1])), c[0]);
    }
    // Covers all 256 byte values, zero included, so the length is passed explicitly instead of
    // being found with strlen.
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(BytesToString(Base64Decode(Base64Encode(all.data(), all.size()))), all);
}

TEST(Base64, DecodingStopsAtTheFirstForeignCharacter) {
    EXPECT_EQ(BytesToString(Base64Decode("Zm9v\nYmFy")), "foo");
    EXPECT_EQ(BytesToString(Base64Decode("Zm9v=YmFy")), "foo");
    EXPECT_EQ(BytesToString(Base64Decode("Zm9vY")), "foo");  // a lone trailing character gives nothing
    // Missing padding is accepted: two characters carry 12 bits, enough for one byte, and three
    // carry 18, enough for two.
    EXPECT_EQ(BytesToString(Base64Decode("Zg")), "f");
    EXPECT_EQ(BytesToString(Base64Decode("Zm8")), "fo");
    EXPECT_TRUE(Base64Decode("!Zm9v").empty());
}

TEST(CompressedString, RoundTripsAndKeepsTheHeaderLayout) {
    std::string repetitive;
    for (int i = 0; i < 20000; ++i) repetitive += "tile " + std::to_string(i % 37) + ",";
    // Starts at 1 because text decoding ends at the first zero byte, which would break the
    // comparison with the input.
    std::string bytes;
    for (int i = 1; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    for (const std::string& text : {std::string(), std::string("a"), std::string("hello world"), repetitive, bytes}) {
        std::string packed = CompressString(text);
        // Eight Base64 characters hold six bytes, here 01 00 00 00 10 00. They come from the two
        // constant header words, so the prefix does not depend on the text.
        EXPECT_EQ(packed.rfind("AQAAABAA", 0), 0u) << "01 00 00 00 10 00 00 00 leads every block";
        EXPECT_EQ(packed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        std::vector<uint8_t> block = Base64Decode(packed);
        ASSERT_GE(block.size(), 16u);
        EXPECT_EQ(HeaderWord(block, 0), 1u);
        EXPECT_EQ(HeaderWord(block, 1), 16u);
        EXPECT_EQ(HeaderWord(block, 2), text.size());
        EXPECT_EQ(HeaderWord(block, 3), block.size() - 16);
        // Starts non-empty so that the empty text also proves the output is overwritten.
        std::string back = "stale";
        EXPECT_TRUE(DecompressString(packed, back));
        EXPECT_EQ(back, text);
    }
    EXPECT_LT(CompressString(repetitive).size(), repetitive.size() / 10);
}

TEST(CompressedString, CarriesTextsUpToTheirFirstZero) {
    std::string packed = CompressString(std::string_view("ab\0cd", 5));
    // The header counts all five bytes passed in, although decoding hands back only the two before
    // the zero.
    EXPECT_EQ(HeaderWord(Base64Decode(packed), 2), 5u);
    std::string back;
    EXPECT_TRUE(DecompressString(packed, back));
    EXPECT_EQ(back, "ab");
}

TEST(CompressedString, RefusesMalformedInput) {
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    const std::string good = CompressString(text);
    const std::vector<uint8_t> block = Base64Decode(good);
    // Copies the valid block and changes a single header word, so a refusal can be traced to that
    // word.
    auto patched = [&](int word, uint32_t value) {
        std::vector<uint8_t> b = block;
        SetHeaderWord(b, word, value);
        return Base64Encode(b.data(), b.size());
    };
    std::vector<uint8_t> corrupt = block;
    corrupt[corrupt.size() - 3] ^= 0x55;  // inside the body's checksum
    std::string withBreak = good;
    // Decoding stops at the break after 40 characters, which give 30 bytes: the whole header but
    // only 14 bytes of body, fewer than the header promises.
    withBreak.insert(40, "\n");

    // Sixteen characters decode to 12 bytes, four short of a header. The body is block.size() - 16
    // bytes long, so a packed length of block.size() claims 16 too many and block.size() - 20
    // claims four too few.
    struct Case {
        const char* name;
        std::string input;
    } cases[] = {
        {"empty", ""},
        {"bad base64", "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"},
        {"shorter than the header", good.substr(0, 16)},
        {"truncated body", good.substr(0, good.size() - 8)},
        {"line break inside", withBreak},
        {"wrong version", patched(0, 2)},
        {"wrong header size", patched(1, 12)},
        {"huge raw length", patched(2, 0xFFFFFFF0u)},
        {"raw length past what the body can hold", patched(2, 0x01000000u)},
        {"raw length one too long", patched(2, static_cast<uint32_t>(text.size() + 1))},
        {"raw length one too short", patched(2, static_cast<uint32_t>(text.size() - 1))},
        {"packed length past the input", patched(3, static_cast<uint32_t>(block.size()))},
        {"packed length short of the stream", patched(3, static_cast<uint32_t>(block.size() - 20))},
        {"corrupt body", Base64Encode(corrupt.data(), corrupt.size())},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        std::string out = "stale";
        EXPECT_FALSE(DecompressString(c.input, out)) << c.name;
        EXPECT_EQ(out, "") << c.name;
        EXPECT_TRUE(log.Contains("Compressed string rejected")) << c.name;
    }
}

TEST(CompressedBuffer, RoundTripsBinaryAndRefusesMalformedBlocks) {
    std::vector<uint8_t> raw(5000);
    // Indexes 0, 5, 10 and so on become zero; the others take the low eight bits of i.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>((i * 7) % 5 == 0 ? 0 : i);
    std::vector<uint8_t> block = CompressBuffer(raw.data(), raw.size());
    ASSERT_GE(block.size(), 16u);
    EXPECT_EQ(HeaderWord(block, 0), 1u);
    EXPECT_EQ(HeaderWord(block, 1), 16u);
    EXPECT_EQ(HeaderWord(block, 2), raw.size());
    EXPECT_EQ(HeaderWord(block, 3), block.size() - 16);
    std::vector<uint8_t> out;
    EXPECT_TRUE(DecompressBuffer(block.data(), block.size(), out));
    EXPECT_EQ(out, raw);  // zero bytes survive in the binary form

    // A null pointer is valid input when the length is zero, and the result is still a block that
    // decodes successfully.
    std::vector<uint8_t> empty = CompressBuffer(nullptr, 0);
    EXPECT_TRUE(DecompressBuffer(empty.data(), empty.size(), out));
    EXPECT_TRUE(out.empty());

    // Capture starts after the successful calls, so the count of 4 belongs to the refusals below:
    // no input, one byte less than a header, one byte missing from the body, and a false raw
    // length.
    testsupport::LogCapture log;
    out = raw;
    EXPECT_FALSE(DecompressBuffer(nullptr, 0, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(DecompressBuffer(block.data(), 15, out));
    EXPECT_FALSE(DecompressBuffer(block.data(), block.size() - 1, out));
    std::vector<uint8_t> lying = block;
    SetHeaderWord(lying, 2, 0x7FFFFFFFu);
    EXPECT_FALSE(DecompressBuffer(lying.data(), lying.size(), out));
    EXPECT_EQ(log.Count("Compressed buffer rejected"), 4u);
}

// The encoders refuse what the decoders would refuse, so nothing is stored that cannot be read
// back. The input is untouched zero pages: the refusal comes before any byte is read.
TEST(CompressedString, EncodersRefuseTextsLongerThanTheDecodersAccept) {
    // The smallest length that has to be refused. Widening to size_t first keeps the addition out
    // of a narrower type.
    const size_t length = size_t{kCompressedBlockMaxRawLength} + 1;
    // An anonymous mapping without reserved swap provides the address range without filling a
    // buffer of that size.
    void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    testsupport::LogCapture log;
    EXPECT_EQ(CompressString(std::string_view(static_cast<const char*>(pages), length)), "");
    EXPECT_TRUE(log.Contains("Compressed string rejected: raw length out of range"));
    EXPECT_TRUE(CompressBuffer(pages, length).empty());
    EXPECT_TRUE(log.Contains("Compressed buffer rejected: raw length out of range"));
    munmap(pages, length);
}

}  // namespace
