#pragma once
// The header of a texture file ("QTEX"): magic, one header word and a mip table of one entry per
// level, largest first, followed by the pixel data of every level. Texture bytes come from data
// bundles, animation archives and mods, so the table is checked against the bytes before any
// level is handed to the device: a level whose data would run past the end, or whose size is
// not its format's, would make the device read memory that is not the texture's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TexturePixelFormat : uint32_t {
    kPixelFormatDXT1 = 0,
    kPixelFormatDXT3 = 1,
    kPixelFormatDXT5 = 2,
    kPixelFormatRGBA = 4,
    kPixelFormatRGB = 5,
    kPixelFormatBGRA = 6,
    kPixelFormatAlpha = 8,
};

struct TextureMip {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t pitch = 0;  // carried, never used
    uint32_t dataSize = 0;
};

struct TextureFileHeader {
    static constexpr size_t kMipEntrySize = 10;

    uint32_t headerWord = 0xFFFFFFFFu;
    std::vector<TextureMip> mips;
    size_t dataOffset = 0;  // where level 0's pixels begin

    uint32_t Platform() const { return headerWord & 0xF; }
    uint32_t PixelFormat() const { return (headerWord >> 4) & 0x1F; }
    uint32_t TextureType() const { return (headerWord >> 9) & 0xF; }
    uint32_t MipCount() const { return (headerWord >> 13) & 0x1F; }
};

// The bytes a level of the format takes (in 64 bits: a 65535-pixel square level of four bytes a
// pixel does not fit in 32); 0 for a format the device cannot take.
uint64_t TextureLevelSize(uint32_t pixelFormat, uint32_t width, uint32_t height);

// Reads and checks the header: the magic, a mip count of 1 or more, the whole table, each
// level's size against its format and the pixel data of every level within the bytes. False,
// with the reason in error, when any of it fails.
bool ReadTextureFileHeader(const uint8_t* data, size_t size, TextureFileHeader& header, std::string& error);
