#pragma once
// Packed colours and the colour adjustment of animated render nodes (add and multiply colours,
// hue, saturation, brightness) with the 4x4 colour matrix the renderer applies.
#include <cstdint>

#include "mathlib/matrix.h"

// Four bytes r, g, b, a: as a little-endian 32-bit value 0xAABBGGRR.
struct PackedColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;

    constexpr PackedColour() = default;
    // Each float in [0, 1] maps to 0..255, rounded; values outside are clamped (NaN gives 255).
    PackedColour(float red, float green, float blue, float alpha);

    static constexpr PackedColour FromUInt32(uint32_t value) {
        PackedColour c;
        c.r = static_cast<uint8_t>(value);
        c.g = static_cast<uint8_t>(value >> 8);
        c.b = static_cast<uint8_t>(value >> 16);
        c.a = static_cast<uint8_t>(value >> 24);
        return c;
    }
    constexpr uint32_t ToUInt32() const {
        return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
    }
    constexpr bool operator==(const PackedColour& o) const = default;
};

// The rotation of colours about the grey axis by a fraction of a turn (luminance weights
// 0.3086, 0.6094 and 0.082); the identity at 0.
Matrix4 MakeHueRotationMatrix(float turns);

class ColourParams {
public:
    // Hue is counted in 1/64800 of a turn; saturation and brightness 0..255 mean 0..1.
    static constexpr uint32_t kHueUnitsPerTurn = 64800;

    ColourParams() = default;

    // Each setter stores a different value, marks the matrix for rebuilding and returns true.
    bool SetAddColour(PackedColour colour);
    bool SetMultColour(PackedColour colour);
    bool SetHue(uint16_t hue);
    bool SetSaturation(uint16_t saturation);
    bool SetBrightness(uint16_t brightness);

    PackedColour GetAddColour() const { return mAddColour; }
    PackedColour GetMultColour() const { return mMultColour; }
    uint16_t GetHue() const { return mHue; }
    uint16_t GetSaturation() const { return mSaturation; }
    uint16_t GetBrightness() const { return mBrightness; }
    bool IsDirty() const { return mDirty; }

    // Rebuilt only after a value changed.
    const Matrix4& GetColourMatrix();

private:
    PackedColour mAddColour{};
    PackedColour mMultColour = PackedColour::FromUInt32(0xFFFFFFFFu);
    uint16_t mHue = 0;
    uint16_t mSaturation = 255;
    uint16_t mBrightness = 255;
    bool mDirty = false;
    Matrix4 mColourMatrix;  // the identity, which is what the defaults produce
};
