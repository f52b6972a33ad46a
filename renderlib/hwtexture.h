#pragma once
// A texture: the header word and mip table of its file (or of the in-memory constructor), the
// device texture made from them, and the sampler values last set on it (so that sampler
// settings follow the texture, not the stage).
//
// Header word: platform in bits 0-3, pixel format 4-8, texture type 9-12, mip count 13-17,
// flags 18-19.
#include <cstdint>
#include <string>
#include <vector>

class BinaryReader;
class Renderer;

enum class PixelFormat : uint32_t {
    DXT1 = 0,
    DXT3 = 1,
    BC3 = 2,  // DXT5
    RGBA = 4,
    RGB = 5,
    BGRA = 6,
    Alpha = 8,
};

enum class TextureType : uint32_t { D2 = 1, D3 = 2, Cube = 3 };

// The platform field of a texture made for the OpenGL device.
inline constexpr uint32_t PLATFORM_OPENGL = 0;

class HWTexture {
public:
    struct Mip {
        uint16_t mWidth = 0;
        uint16_t mHeight = 0;
        uint16_t mPitch = 0;
        uint32_t mDataSize = 0;
    };

    // An empty named texture; the header comes later.
    HWTexture(Renderer* renderer, const char* name);
    // One level of the given size, format and type. The device decides the platform field and
    // whether the level's data size is counted (a device without textures counts none).
    HWTexture(Renderer* renderer, uint32_t width, uint32_t height, PixelFormat format, TextureType type,
              uint32_t flags);
    // Releases the device texture.
    virtual ~HWTexture();
    HWTexture(const HWTexture&) = delete;
    HWTexture& operator=(const HWTexture&) = delete;

    // Releases the device texture (now on the render thread, else by a command).
    virtual void Unload();
    // Makes the device texture from the pixel data of every level the reader holds (stream:
    // only one small level). Render thread.
    virtual bool Deserialize(BinaryReader& reader, bool stream);
    // A single-level uncompressed two-dimensional device texture from pixels. Render thread.
    virtual bool CreateFromPixels(const void* pixels);

    // [GRAPHICS] use_small_textures, set once at start-up: power-of-two textures leave out their
    // largest level.
    static void SetUseSmallTextures(bool small);
    static bool UseSmallTextures();

    // Bytes of a level of the format; 0 (reported) for a format outside the table.
    static uint64_t LevelDataSize(PixelFormat format, uint32_t width, uint32_t height);
    static bool IsCompressedFormat(PixelFormat format) { return static_cast<uint32_t>(format) <= 2; }

    uint32_t HeaderWord() const { return mHeader; }
    void SetHeaderWord(uint32_t header) { mHeader = header; }
    uint32_t Platform() const { return mHeader & 0xF; }
    PixelFormat Format() const { return static_cast<PixelFormat>((mHeader >> 4) & 0x1F); }
    TextureType Type() const { return static_cast<TextureType>((mHeader >> 9) & 0xF); }
    uint32_t NumMips() const { return (mHeader >> 13) & 0x1F; }
    uint32_t Flags() const { return (mHeader >> 18) & 0x3; }

    std::vector<Mip>& Mips() { return mMips; }
    const std::vector<Mip>& Mips() const { return mMips; }
    uint32_t Width() const { return mMips.empty() ? 0 : mMips[0].mWidth; }
    uint32_t Height() const { return mMips.empty() ? 0 : mMips[0].mHeight; }
    // Bytes held on the device: level 1 (or the only level) of a low-resolution texture, else
    // every level.
    uint32_t DataSize() const;

    const std::string& GetName() const { return mName; }
    // Names a texture made in memory (a render target's), for the texture lists and logs.
    void SetName(const char* name) { mName = name ? name : ""; }
    Renderer* GetRenderer() const { return mRenderer; }
    bool IsLowResolution() const { return mLowResolution; }
    void SetLowResolution(bool low) { mLowResolution = low; }

    // The device texture (0: none) and the sampler values last set on it (device values).
    uint32_t mDeviceName = 0;
    uint32_t mWrapS = 0;
    uint32_t mWrapT = 0;
    uint32_t mMinFilter = 0;
    uint32_t mMagFilter = 0;

private:
    std::vector<Mip> mMips;
    uint32_t mHeader = 0xFFFFFFFFu;  // all bits set until a header is read
    Renderer* mRenderer;
    std::string mName;
    bool mLowResolution = false;
};
