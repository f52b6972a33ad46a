/*
 * Builds small texture files in memory and checks which of them the header reader accepts. Each
 * file is a four-byte tag, a packed word, a ten-byte table entry for each level and filler pixels.
 * The table of cases varies one rule at a time and compares only the result. A good file is then
 * read field by field, and the same bytes with a spoiled tag must give the exact error text.
 */
#include "renderlib/texturefileheader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The size is stated apart from w and h, so a case can make the table contradict the dimensions.
struct Level {
    uint16_t w, h;
    uint32_t size;
};

// A texture file of the format with these levels and extra (maybe negative) pixel bytes.
std::vector<uint8_t> TextureFile(uint32_t format, std::vector<Level> levels, int extra = 0, uint32_t mipCount = 0xFF) {
    std::vector<uint8_t> out = {'Q', 'T', 'E', 'X'};
    auto put = [&](const void* p, size_t n) { out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    // 0xFF means "as many as there are levels"; another value lets the word promise entries that
    // the table lacks.
    const uint32_t mips = mipCount == 0xFF ? static_cast<uint32_t>(levels.size()) : mipCount;
    const uint32_t word = (format << 4) | (1u << 9) | (mips << 13);
    put(&word, 4);
    size_t pixels = 0;
    for (const Level& l : levels) {
        const uint16_t pitch = 0;
        put(&l.w, 2);
        put(&l.h, 2);
        put(&pitch, 2);
        put(&l.size, 4);
        pixels += l.size;
    }
    // A negative extra wraps in size_t and still subtracts. "table cut" has 8 + 10 + 16 - 20 = 14
    // bytes, ending inside its first entry.
    out.resize(out.size() + pixels + extra, 0x7F);
    return out;
}

TEST(TextureFileHeader, TheMipTableIsCheckedAgainstTheBytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"rgba with two levels", TextureFile(kPixelFormatRGBA, {{2, 2, 16}, {1, 1, 4}}), true},
        {"trailing bytes", TextureFile(kPixelFormatRGBA, {{2, 2, 16}}, 5), true},
        {"dxt5 below a block", TextureFile(kPixelFormatDXT5, {{4, 4, 16}, {2, 2, 16}, {1, 1, 16}}), true},
        {"dxt1 100x60", TextureFile(kPixelFormatDXT1, {{100, 60, 25 * 15 * 8}}), true},
        {"alpha 640x360", TextureFile(kPixelFormatAlpha, {{640, 360, 230400}}), true},
        {"pixels one short", TextureFile(kPixelFormatRGBA, {{2, 2, 16}, {1, 1, 4}}, -1), false},
        {"level smaller than its format", TextureFile(kPixelFormatRGBA, {{2, 2, 8}}, 8), false},
        {"unsupported format", TextureFile(3, {{2, 2, 16}}), false},
        {"no levels", TextureFile(kPixelFormatRGBA, {}, 0, 0), false},
        {"table cut", TextureFile(kPixelFormatRGBA, {{2, 2, 16}}, -20, 3), false},
        {"header only", {'Q', 'T', 'E', 'X'}, false},
        // 32768 x 32769 x 4 bytes is 128 KiB past 4 GiB: counted in 32 bits it would pass for 128 KiB.
        {"a size past 32 bits", TextureFile(kPixelFormatRGBA, {{32768, 32769, 131072}}), false},
    };
    for (const Case& c : cases) {
        TextureFileHeader header;
        std::string error;
        EXPECT_EQ(ReadTextureFileHeader(c.bytes.data(), c.bytes.size(), header, error), c.ok)
            << c.what << ": " << error;
    }

    std::vector<uint8_t> bytes = TextureFile(kPixelFormatRGBA, {{2, 2, 16}, {1, 1, 4}});
    TextureFileHeader header;
    std::string error;
    ASSERT_TRUE(ReadTextureFileHeader(bytes.data(), bytes.size(), header, error));
    EXPECT_EQ(header.MipCount(), 2u);
    EXPECT_EQ(header.PixelFormat(), kPixelFormatRGBA);
    EXPECT_EQ(header.TextureType(), 1u);
    EXPECT_EQ(header.Platform(), 0u);
    // 4 tag bytes, 4 for the word and two entries of 10 make 28.
    EXPECT_EQ(header.dataOffset, 28u);
    EXPECT_EQ(header.mips[1].width, 1);

    bytes[0] = 'X';
    EXPECT_FALSE(ReadTextureFileHeader(bytes.data(), bytes.size(), header, error));
    EXPECT_EQ(error, "not a texture file");
}

}  // namespace
