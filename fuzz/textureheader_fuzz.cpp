// Texture file headers, as texture bytes from data bundles, animation archives and mods reach
// the renderer. Input: the texture file.
// Promises: a header that reads holds levels of their format's size whose data all lie within
// the bytes.
#include <string>

#include "fuzz_input.h"
#include "renderlib/texturefileheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TextureFileHeader header;
    std::string error;
    if (!ReadTextureFileHeader(data, size, header, error)) return 0;
    FUZZ_CHECK(!header.mips.empty() && header.dataOffset <= size);
    size_t end = header.dataOffset;
    for (const TextureMip& mip : header.mips) {
        FUZZ_CHECK(mip.dataSize == TextureLevelSize(header.PixelFormat(), mip.width, mip.height));
        end += mip.dataSize;
        FUZZ_CHECK(end <= size);
    }
    return 0;
}
