/*
 * Converts float colours to bytes and folds add colour, multiply colour, hue, saturation and
 * brightness into one cached 4x4 matrix. The setters go through Change, which raises mDirty only
 * for a new value, and GetColourMatrix rebuilds the stored matrix in place when that flag is up.
 * The add colour lands in the bottom row, so the result reads as row colour times matrix, the
 * transpose of the column convention in matrix.h.
 */
#include "mathlib/colour.h"

#include <cmath>

namespace {

uint8_t UnitToByte(float value) {
    // Adding 0.5 makes the truncating cast round, so 0.5 becomes 128. The clamps come before the
    // cast because converting an out-of-range float to a byte is undefined.
    float x = value * 255.0f + 0.5f;
    if (!(x < 255.0f)) x = 255.0f;
    if (!(x > 0.0f)) x = 0.0f;
    return static_cast<uint8_t>(x);
}

// Stores a changed value and marks the matrix for rebuilding; false when nothing changed.
template <typename T>
bool Change(T& field, T value, bool& dirty) {
    if (value == field) return false;
    field = value;
    dirty = true;
    return true;
}

}  // namespace

PackedColour::PackedColour(float red, float green, float blue, float alpha)
    : r(UnitToByte(red)), g(UnitToByte(green)), b(UnitToByte(blue)), a(UnitToByte(alpha)) {}

Matrix4 MakeHueRotationMatrix(float turns) {
    const float angle = turns * 2.0f * kMathPi;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    return Matrix4(0.6914f * c - 0.3044945f * s + 0.3086f, 0.27285576f * s - 0.3086f * c + 0.3086f,
                   0.3086f - (0.88184476f * s + 0.3086f * c), 0.0f, 0.6094f - (0.44652265f * s + 0.6094f * c),
                   0.39060003f * c + 0.13082755f * s + 0.6094f, 0.7081778f * s - 0.6094f * c + 0.6094f, 0.0f,
                   0.75101715f * s - 0.082f * c + 0.082f, 0.082f - (0.4036833f * s + 0.082f * c),
                   0.918f * c + 0.17366695f * s + 0.082f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

bool ColourParams::SetAddColour(PackedColour colour) { return Change(mAddColour, colour, mDirty); }

bool ColourParams::SetMultColour(PackedColour colour) { return Change(mMultColour, colour, mDirty); }

bool ColourParams::SetHue(uint16_t hue) { return Change(mHue, hue, mDirty); }

bool ColourParams::SetSaturation(uint16_t saturation) { return Change(mSaturation, saturation, mDirty); }

bool ColourParams::SetBrightness(uint16_t brightness) { return Change(mBrightness, brightness, mDirty); }

const Matrix4& ColourParams::GetColourMatrix() {
    if (!mDirty) return mColourMatrix;
    mDirty = false;
    Matrix4& m = mColourMatrix;
    m = Matrix4::Zero;
    const uint8_t alpha = mMultColour.a;
    if (alpha == 0) return m;  // invisible
    m[15] = alpha / 255.0f;
    // The colour terms are premultiplied by alpha: an add red of 255 with alpha 128 gives 0.502.
    float e = alpha / 255.0f / 255.0f;
    m[12] = mAddColour.r * e;
    m[13] = mAddColour.g * e;
    m[14] = mAddColour.b * e;
    // Only the add row is filled here, and the hue and saturation factors would leave it
    // unchanged, so they can be skipped.
    if (mBrightness == 0 || (mMultColour.r == 0 && mMultColour.g == 0 && mMultColour.b == 0)) return m;
    e = e * mBrightness / 255.0f;
    m[0] = mMultColour.r * e;
    m[5] = mMultColour.g * e;
    m[10] = mMultColour.b * e;
    if (mSaturation != 255) {
        const float o = mSaturation / 255.0f;
        const float rw = (1.0f - o) * 0.082f;
        const float t = (1.0f - o) * 0.3086f;
        const float u = (1.0f - o) * 0.6094f;
        const Matrix4 saturation(t + o, t, t, 0.0f, u, u + o, u, 0.0f, rw, rw, rw + o, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
        Matrix4Multiply(m, saturation, m);
    }
    // Both factors multiply from the left, so a row colour meets hue first, then saturation, then
    // the multiply colour. At saturation 0 every channel is already the luminance, which the
    // rotation preserves.
    if (mHue != 0 && mSaturation != 0)
        Matrix4Multiply(m, MakeHueRotationMatrix(static_cast<float>(mHue) / kHueUnitsPerTurn), m);
    return m;
}
