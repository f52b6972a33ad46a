/*
 * Builds a texture's header word and mip table, sizes its levels and passes device work on.
 * Creation goes straight to the device, while release goes through the renderer; mDeviceName links
 * the two, being nonzero while there is something to release.
 */
#include "renderlib/hwtexture.h"

#include <atomic>
#include "renderlib/renderdevice.h"
#include "renderlib/renderer.h"
#include "renderlib/texturefileheader.h"

#include "systemlib/assert.h"

namespace {

// Atomic, so a load on one thread may overlap a store on another without a data race.
std::atomic<bool> gSmallTextures{false};

}  // namespace

void HWTexture::SetUseSmallTextures(bool small) { gSmallTextures.store(small); }
bool HWTexture::UseSmallTextures() { return gSmallTextures.load(); }

HWTexture::HWTexture(Renderer* renderer, const char* name) : mRenderer(renderer), mName(name ? name : "") {}

HWTexture::HWTexture(Renderer* renderer, uint32_t width, uint32_t height, PixelFormat format, TextureType type,
                     uint32_t flags)
    : mRenderer(renderer) {
    const RenderDevice& device = renderer->GetDevice();
    // The mip count is fixed at 1. Platform 0, BC3 (2), D2 (1) and no flags give 0x20 + 0x200 +
    // 0x2000 = 0x2220.
    mHeader = (device.TexturePlatform() & 0xF) | ((static_cast<uint32_t>(format) & 0x1F) << 4) |
              ((static_cast<uint32_t>(type) & 0xF) << 9) | (1u << 13) | ((flags & 0x3) << 18);
    Mip level;
    level.mWidth = static_cast<uint16_t>(width);
    level.mHeight = static_cast<uint16_t>(height);
    // Sizes come from 16-bit sides: a level too big to count is counted as empty.
    const uint64_t size = device.HasGraphicsObjects() ? LevelDataSize(format, level.mWidth, level.mHeight) : 0;
    level.mDataSize = size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
    mMips.push_back(level);
}

HWTexture::~HWTexture() { Unload(); }

void HWTexture::Unload() {
    // Makes a repeated call harmless, such as an explicit Unload followed by the destructor's.
    if (mDeviceName == 0) return;
    mRenderer->DestroyTexture(this);
    mDeviceName = 0;
}

bool HWTexture::Deserialize(BinaryReader& reader, bool stream) {
    return mRenderer->GetDevice().DeserializeTexture(*this, reader, stream);
}

bool HWTexture::CreateFromPixels(const void* pixels) {
    return mRenderer->GetDevice().CreateTextureFromPixels(*this, pixels);
}

uint64_t HWTexture::LevelDataSize(PixelFormat format, uint32_t width, uint32_t height) {
    const uint64_t size = TextureLevelSize(static_cast<uint32_t>(format), width, height);
    // A zero side gives size 0 legitimately; only a zero from two nonzero sides is reported.
    if (size == 0 && width > 0 && height > 0) ORVU_BREAK_AT();  // a format outside the table
    return size;
}

uint32_t HWTexture::DataSize() const {
    if (mLowResolution) {
        if (mMips.size() == 1) return mMips[0].mDataSize;
        return mMips.size() > 1 ? mMips[1].mDataSize : 0;
    }
    uint32_t total = 0;
    for (const Mip& level : mMips) total += level.mDataSize;
    return total;
}
