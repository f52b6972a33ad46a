#pragma once
// Comparing a read-back pixel with the colour expected, within 1 per channel (rounding of the
// blend and of normalised colours).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/gl/egl_pbuffer.h"

namespace testsupport {

struct RGBA {
    int r, g, b, a;
};

inline ::testing::AssertionResult Near(EGLPbuffer::Pixel got, RGBA want) {
    const int worst = std::max(
        {std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b), std::abs(got.a - want.a)});
    if (worst <= 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                         << "), want (" << want.r << ", " << want.g << ", " << want.b << ", "
                                         << want.a << ")";
}

}  // namespace testsupport
