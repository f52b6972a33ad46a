#pragma once
// The animation records of an archive: an animation is a run of frames, a frame a run of
// elements, and an element places one frame of a build symbol with a 2D matrix. The records
// point into the flat arrays of the AnimationFile that owns them and are read-only once loaded.
#include <cstdint>
#include <string>

#include "mathlib/aabb.h"
#include "util/hashedstring.h"

class AnimationFile;

// Half-precision storage of the element matrices: the mantissa is truncated, magnitudes under
// 2^-14 become 0 and those of 2^16 or more (infinities and NaNs included) the largest half, 65504.
uint16_t PackHalf(float value);
float UnpackHalf(uint16_t half);

struct AnimElement {
    HashedString layer;
    HashedString symbol;
    uint32_t buildFrame = 0;
    uint16_t a = 0, b = 0, c = 0, d = 0, tx = 0, ty = 0;  // half precision

    void SetMatrix(float a_, float b_, float c_, float d_, float tx_, float ty_);
};

struct AnimFrame {
    AABB bounds;  // empty until read
    const AnimElement* elements = nullptr;
    uint32_t elementCount = 0;
};

// The box of a rectangle given by its centre and size, as both formats store it.
AABB RectangleBounds(float x, float y, float w, float h);

enum AnimFrameMode : int {
    ANIM_FRAME_CLAMP = 0,    // stays on the last frame
    ANIM_FRAME_LOOP = 1,     // wraps around
    ANIM_FRAME_PERCENT = 2,  // time is the fraction 0..1 of the animation
};

inline constexpr uint32_t kNoAnimFrame = 0xFFFFFFFFu;

struct Animation {
    const AnimationFile* owner = nullptr;
    const AnimFrame* frames = nullptr;
    float frameRate = 0.0f;
    HashedString bank;
    uint32_t frameCount = 0;
    std::string name;
    uint8_t facingMask = 0;
    float duration = 0.0f;  // seconds

    // (time + 0.001) * frame rate, truncated toward zero. A value outside the signed 64-bit
    // range (or NaN) gives INT64_MIN, as the processor's own conversion does.
    int64_t TimeToFrame(float time) const;
    // The frame shown at a time in a mode; kNoAnimFrame without frames or for an unknown mode.
    uint32_t GetFrameIndex(int mode, float time) const;
    // Null where GetFrameIndex gives kNoAnimFrame.
    const AnimFrame* GetFrameAt(int mode, float time) const;
};
