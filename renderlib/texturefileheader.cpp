/*
 * Checks a texture file's header before its levels are used. Each test guards the reads that
 * follow it: the fixed 8 bytes, then the mip table, then each level's size against
 * TextureLevelSize, and last the sum of all levels against the bytes left.
 */
#include "renderlib/texturefileheader.h"

#include <cstring>

#include "util/byteorder.h"

uint64_t TextureLevelSize(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    const uint64_t w = width, h = height;
    // Rounds up to whole 4 x 4 blocks: a 5 x 1 level takes two blocks, 16 bytes in DXT1.
    const uint64_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    switch (pixelFormat) {
        case kPixelFormatDXT1:
            return blocks * 8;
        case kPixelFormatDXT3:
        case kPixelFormatDXT5:
            return blocks * 16;
        case kPixelFormatRGBA:
        case kPixelFormatBGRA:
            return w * h * 4;
        case kPixelFormatRGB:
            return w * h * 3;
        case kPixelFormatAlpha:
            return w * h;
        default:
            return 0;
    }
}

bool ReadTextureFileHeader(const uint8_t* data, size_t size, TextureFileHeader& header, std::string& error) {
    header = TextureFileHeader{};
    if (!data || size < 8 || std::memcmp(data, "QTEX", 4) != 0) {
        error = "not a texture file";
        return false;
    }
    header.headerWord = LoadLittle32(data + 4);
    const uint32_t mipCount = header.MipCount();
    if (mipCount == 0) {
        error = "no mip levels";
        return false;
    }
    // The count has five bits, so the table ends at 8 + 31 * 10 = 318 at most.
    const size_t tableEnd = 8 + mipCount * TextureFileHeader::kMipEntrySize;
    if (tableEnd > size) {
        error = "the mip table runs past the end";
        return false;
    }
    uint64_t pixels = 0;
    for (uint32_t level = 0; level < mipCount; ++level) {
        const uint8_t* entry = data + 8 + level * TextureFileHeader::kMipEntrySize;
        TextureMip mip{LoadLittle16(entry), LoadLittle16(entry + 2), LoadLittle16(entry + 4), LoadLittle32(entry + 6)};
        const uint64_t expected = TextureLevelSize(header.PixelFormat(), mip.width, mip.height);
        // Zero means an unknown format or a level without width or height.
        if (expected == 0 || mip.dataSize != expected) {
            error = "level " + std::to_string(level) + " does not hold its format's size";
            return false;
        }
        pixels += mip.dataSize;
        header.mips.push_back(mip);
    }
    // The table check above keeps this subtraction from wrapping.
    if (pixels > size - tableEnd) {
        error = "the pixel data runs past the end";
        return false;
    }
    header.dataOffset = tableEnd;
    return true;
}
