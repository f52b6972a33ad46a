#include <gtest/gtest.h>

#include "mathlib/colour.h"

namespace {

TEST(PackedColour, FromFloats) {
    const PackedColour c(1.0f, 0.5f, 0.0f, 2.0f);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 128);
    EXPECT_EQ(c.b, 0);
    EXPECT_EQ(c.a, 255);
    EXPECT_EQ(c.ToUInt32(), 0xFF0080FFu);
    EXPECT_EQ(PackedColour(-1.0f, 0.0f, 0.0f, 0.0f).r, 0);
    EXPECT_EQ(PackedColour::FromUInt32(0x11223344u),
              (PackedColour(0x44 / 255.0f, 0x33 / 255.0f, 0x22 / 255.0f, 0x11 / 255.0f)));
}

TEST(ColourParams, SettersReportChangesOnce) {
    ColourParams p;
    EXPECT_FALSE(p.IsDirty());
    EXPECT_TRUE(p.SetHue(100));
    EXPECT_TRUE(p.IsDirty());
    p.GetColourMatrix();
    EXPECT_FALSE(p.IsDirty());
    EXPECT_FALSE(p.SetHue(100));
    EXPECT_FALSE(p.IsDirty());
    EXPECT_FALSE(p.SetSaturation(255));
    EXPECT_FALSE(p.SetBrightness(255));
    EXPECT_FALSE(p.SetMultColour(PackedColour::FromUInt32(0xFFFFFFFFu)));
    EXPECT_FALSE(p.SetAddColour(PackedColour()));
    EXPECT_TRUE(p.SetAddColour(PackedColour::FromUInt32(1)));
}

void ExpectMatrixNear(const Matrix4& actual, const Matrix4& expected) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "element " << i;
}

TEST(ColourParams, MatrixCases) {
    // Defaults: the stored identity, and the same when rebuilt.
    ColourParams defaults;
    EXPECT_EQ(defaults.GetColourMatrix(), Matrix4::Identity);
    defaults.SetHue(1);
    defaults.SetHue(0);
    ExpectMatrixNear(defaults.GetColourMatrix(), Matrix4::Identity);

    // Alpha 0: all zero whatever else is set.
    ColourParams invisible;
    invisible.SetMultColour(PackedColour::FromUInt32(0x00FFFFFFu));
    invisible.SetAddColour(PackedColour::FromUInt32(0xFFFFFFFFu));
    invisible.SetHue(500);
    EXPECT_EQ(invisible.GetColourMatrix(), Matrix4::Zero);

    // Brightness 0: add colour and alpha only; no saturation or hue.
    ColourParams dark;
    dark.SetBrightness(0);
    dark.SetSaturation(0);
    dark.SetHue(16200);
    dark.SetAddColour(PackedColour::FromUInt32(0x000000FFu));
    Matrix4 expected = Matrix4::Zero;
    expected[12] = 1.0f;
    expected[15] = 1.0f;
    ExpectMatrixNear(dark.GetColourMatrix(), expected);

    // Saturation 0 with a hue: the grey matrix, no hue rotation.
    ColourParams grey;
    grey.SetSaturation(0);
    grey.SetHue(16200);
    const Matrix4 g = grey.GetColourMatrix();
    const float w[3] = {0.3086f, 0.6094f, 0.082f};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(g[4 * row + col], w[row], 1e-6f);
    EXPECT_EQ(g[15], 1.0f);

    // Hue alone: the hue rotation times the identity diagonal.
    ColourParams hue;
    hue.SetHue(21600);  // a third of a turn
    ExpectMatrixNear(hue.GetColourMatrix(), MakeHueRotationMatrix(21600.0f / 64800.0f));

    // Half brightness and a mult colour scale the diagonal.
    ColourParams tinted;
    tinted.SetBrightness(51);
    tinted.SetMultColour(PackedColour::FromUInt32(0xFF00FF80u));
    const Matrix4 t = tinted.GetColourMatrix();
    EXPECT_NEAR(t[0], 128 / 255.0f * 0.2f, 1e-6f);  // r 0x80, g 0xFF, b 0
    EXPECT_NEAR(t[5], 0.2f, 1e-6f);
    EXPECT_EQ(t[10], 0.0f);
}

TEST(ColourParams, HueRotationKeepsGrey) {
    ExpectMatrixNear(MakeHueRotationMatrix(0.0f), Matrix4::Identity);
    const Matrix4 m = MakeHueRotationMatrix(0.37f);
    // Every colour column sums to 1 at any angle, so grey stays grey: a check on the constants.
    for (int col = 0; col < 3; ++col) EXPECT_NEAR(m[col] + m[4 + col] + m[8 + col], 1.0f, 1e-5f) << "column " << col;
}

}  // namespace
