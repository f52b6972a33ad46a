/*
 * Stores element matrix values in half precision and turns a playback time into a frame of an
 * animation. Values are packed as a matrix is set, and UnpackHalf reverses the packing. A time
 * passes through TimeToFrame into GetFrameIndex, whose index GetFrameAt turns into a pointer into
 * the animation's frames.
 */
#include "animlib/animation.h"

#include <bit>
#include <cmath>

uint16_t PackHalf(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t exponent = bits & 0x7F800000u;
    uint32_t half;
    // 0x38800000 is the exponent of 2^-14 and 0x47000000 that of 2^15, so what passes both tests
    // fits a normal half. Subtracting 0x1C000 (112 << 10) rebiases the exponent: 1.0 is
    // 0x3F800000, shifted 0x1FC00, which leaves 0x3C00.
    if (exponent < 0x38800000u)
        half = 0;
    else if (exponent > 0x47000000u)
        half = 0x7BFF;
    else
        half = ((bits >> 13) & 0x3FFFFu) - 0x1C000u;
    return static_cast<uint16_t>(half | ((bits >> 16) & 0x8000u));
}

float UnpackHalf(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0) {
        // Never written by PackHalf, but a half may come from elsewhere.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

void AnimElement::SetMatrix(float a_, float b_, float c_, float d_, float tx_, float ty_) {
    a = PackHalf(a_);
    b = PackHalf(b_);
    c = PackHalf(c_);
    d = PackHalf(d_);
    tx = PackHalf(tx_);
    ty = PackHalf(ty_);
}

AABB RectangleBounds(float x, float y, float w, float h) {
    return AABB(Vector3(x - w * 0.5f, y - h * 0.5f, 0.0f), Vector3((x + w) - w * 0.5f, y + h * 0.5f, 0.0f));
}

int64_t Animation::TimeToFrame(float time) const {
    // The added millisecond keeps rounding from showing the frame before: 0.7f * 30 is just under
    // 21 and would truncate to 20.
    const double frame = (static_cast<double>(time) + 0.001) * static_cast<double>(frameRate);
    // 2^63 itself does not fit; NaN fails both comparisons.
    if (!(frame > -9223372036854775808.0 && frame < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(frame);
}

uint32_t Animation::GetFrameIndex(int mode, float time) const {
    const uint32_t n = frameCount;
    if (n == 0) return kNoAnimFrame;
    switch (mode) {
        case ANIM_FRAME_CLAMP: {
            // A negative frame wraps to a large unsigned one and so clamps to the last frame.
            const uint32_t k = static_cast<uint32_t>(TimeToFrame(time));
            return k >= n - 1 ? n - 1 : k;
        }
        case ANIM_FRAME_LOOP:
            return static_cast<uint32_t>(TimeToFrame(time)) % n;
        case ANIM_FRAME_PERCENT: {
            float p = time < 1.0f ? time : 1.0f;  // NaN takes 1
            p = p > 0.0f ? p : 0.0f;
            // Scales by n - 1, so with 10 frames 0.5 gives 4 and 1 gives 9. The clamp below also
            // covers counts too large for a float to hold exactly.
            const uint32_t k = static_cast<uint32_t>(static_cast<float>(n - 1) * p);
            return k >= n - 1 ? n - 1 : k;
        }
        default:
            return kNoAnimFrame;
    }
}

const AnimFrame* Animation::GetFrameAt(int mode, float time) const {
    const uint32_t index = GetFrameIndex(mode, time);
    return index == kNoAnimFrame ? nullptr : frames + index;
}
