/*
 * Pins down the arithmetic that animation playback rests on: packing matrix values into 16-bit
 * halves, turning a centre and a size into a box, and mapping a time to a frame index in each
 * mode. The cases run on plain objects built in place, with no archive or renderer. Odd input such
 * as NaN, infinity and negative times has fixed results too, so a change to the conversions shows
 * up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "animlib/animation.h"

namespace {

TEST(AnimElement, MatrixValuesAreStoredAsTruncatedHalves) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},       {-2.0f, 0xC000},  {0.5f, 0x3800},
        {65504.0f, 0x7BFF},   {1.0e5f, 0x7BFF}, {-1.0e5f, 0xFBFF},
        {inf, 0x7BFF},        {nan, 0x7BFF},    {1.0e-5f, 0x0000},
        {-1.0e-5f, 0x8000},   {0.0f, 0x0000},   {6.103515625e-5f, 0x0400},  // 2^-14, the smallest kept
        {1.00097f, 0x3C00},                                                 // the mantissa is cut, not rounded
        {1.0009766f, 0x3C01},
    };
    for (const Case& c : cases) {
        AnimElement e;
        // Infinity, NaN and 1.0e5 all land on 0x7BFF, the half for 65504, so none of them is
        // stored as a half infinity or NaN.
        e.SetMatrix(c.value, 0, 0, 0, 0, 0);
        EXPECT_EQ(e.a, c.half) << c.value;
    }
    AnimElement e;
    e.SetMatrix(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(UnpackHalf(e.ty), 6.0f);
    EXPECT_EQ(UnpackHalf(e.tx), 5.0f);
    EXPECT_EQ(UnpackHalf(0x7BFF), 65504.0f);
}

TEST(AnimFrame, RectangleGivesTheBoxAroundItsCentre) {
    // Width 4 and height 6 are halved around (1, 2): x runs from 1 - 2 to 1 + 2, y from 2 - 3 to 2
    // + 3.
    const AABB box = RectangleBounds(1, 2, 4, 6);
    EXPECT_EQ(box.min.x, -1.0f);
    EXPECT_EQ(box.min.y, -1.0f);
    EXPECT_EQ(box.min.z, 0.0f);
    EXPECT_EQ(box.max.x, 3.0f);
    EXPECT_EQ(box.max.y, 5.0f);
    EXPECT_EQ(box.max.z, 0.0f);
}

TEST(Animation, FrameIndexByMode) {
    AnimFrame frames[10];
    Animation a;
    a.frames = frames;
    a.frameCount = 10;
    a.frameRate = 30.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int mode;
        float time;
        uint32_t index;
    } cases[] = {
        {ANIM_FRAME_CLAMP, 0.0f, 0},    {ANIM_FRAME_CLAMP, 0.1f, 3},   {ANIM_FRAME_CLAMP, 1.0f, 9},
        {ANIM_FRAME_CLAMP, -0.5f, 9},   // a negative frame clamps to the last
        {ANIM_FRAME_CLAMP, -0.02f, 0},  // above one frame back truncates to 0
        {ANIM_FRAME_CLAMP, nan, 0},     {ANIM_FRAME_LOOP, 1.0f, 0},    {ANIM_FRAME_LOOP, 0.2f, 6},
        {ANIM_FRAME_LOOP, 1.2f, 6},     {ANIM_FRAME_PERCENT, 0.5f, 4}, {ANIM_FRAME_PERCENT, 2.0f, 9},
        {ANIM_FRAME_PERCENT, -1.0f, 0}, {ANIM_FRAME_PERCENT, nan, 9},  {3, 0.0f, kNoAnimFrame},
        {-1, 0.0f, kNoAnimFrame},
    };
    // 1.2 seconds at 30 frames a second is frame 36, which loops over 10 frames to 6. Percent 0.5
    // gives 4: half of the last index, 9, is 4.5, cut to 4.
    for (const Case& c : cases) EXPECT_EQ(a.GetFrameIndex(c.mode, c.time), c.index) << c.mode << " " << c.time;
    EXPECT_EQ(a.GetFrameAt(ANIM_FRAME_LOOP, 0.2f), &frames[6]);
    // A plain C++ cast of an out-of-range float or NaN to int64_t is undefined, so one fixed
    // result is required for both.
    EXPECT_EQ(a.TimeToFrame(1.0e30f), INT64_MIN);
    EXPECT_EQ(a.TimeToFrame(nan), INT64_MIN);
}

TEST(Animation, WithoutFramesThereIsNoFrame) {
    Animation a;
    a.frameRate = 30.0f;
    for (int mode : {0, 1, 2, 3}) EXPECT_EQ(a.GetFrameIndex(mode, 0.5f), kNoAnimFrame);
    EXPECT_EQ(a.GetFrameAt(ANIM_FRAME_CLAMP, 0.0f), nullptr);
}

}  // namespace
