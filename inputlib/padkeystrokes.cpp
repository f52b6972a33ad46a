/*
 * Holds the fixed tables behind ForEachChange and turns stick positions into directions.
 * ForEachChange compares two readings, using StickDirection for the sticks, and fetches the row of
 * a changed key through ButtonKey, TriggerKey or StickKey; a capture hands that row to
 * MakeCaptureBinding. The lookups check no range, so callers must pass indices the tables have.
 */
#include "inputlib/padkeystrokes.h"

namespace PadKeystrokes {
namespace {

// Row order is event order, so a right shoulder change (code 6) goes out before a left one (code
// 5).
constexpr Key kButtons[kNumButtonKeys] = {
    {1, kCaptureButton, kPadA, 0},
    {2, kCaptureButton, kPadB, 0},
    {3, kCaptureButton, kPadX, 0},
    {4, kCaptureButton, kPadY, 0},
    {6, kCaptureButton, kPadRightShoulder, 0},
    {5, kCaptureButton, kPadLeftShoulder, 0},
    {13, kCaptureButton, kPadDpadUp, 0},
    {15, kCaptureButton, kPadDpadDown, 0},
    {16, kCaptureButton, kPadDpadLeft, 0},
    {14, kCaptureButton, kPadDpadRight, 0},
    {12, kCaptureButton, kPadStart, 0},
    {11, kCaptureButton, kPadBack, 0},
    {9, kCaptureButton, kPadLeftThumb, 0},
    {10, kCaptureButton, kPadRightThumb, 0},
};

constexpr Key kTriggers[2] = {{7, kCaptureAxis, 4, 1}, {8, kCaptureAxis, 5, 1}};

// By stick, then direction 1-8: up, down, right, left, then the diagonals (which capture nothing).
constexpr Key kSticks[2][8] = {
    {{17, kCaptureAxis, 1, 1},
     {18, kCaptureAxis, 1, 0},
     {19, kCaptureAxis, 0, 1},
     {20, kCaptureAxis, 0, 0},
     {21, kNoCapture, 0, 0},
     {22, kNoCapture, 0, 0},
     {23, kNoCapture, 0, 0},
     {24, kNoCapture, 0, 0}},
    {{25, kCaptureAxis, 3, 1},
     {26, kCaptureAxis, 3, 0},
     {27, kCaptureAxis, 2, 1},
     {28, kCaptureAxis, 2, 0},
     {29, kNoCapture, 0, 0},
     {30, kNoCapture, 0, 0},
     {31, kNoCapture, 0, 0},
     {32, kNoCapture, 0, 0}},
};

}  // namespace

const Key& ButtonKey(int32_t index) { return kButtons[index]; }
const Key& TriggerKey(int32_t side) { return kTriggers[side]; }
// Direction 0 has no row and would index -1; ForEachChange tests for it first.
const Key& StickKey(int32_t stick, int32_t direction) { return kSticks[stick][direction - 1]; }

// Both limits are strict: with a dead zone of 7849, x = 7849 is still centred and 7850 points
// right. Each axis is judged alone, so x = -8000 with y = 8000 gives 5.
int32_t StickDirection(int32_t x, int32_t y, int32_t deadZone) {
    const int32_t horizontal = x > deadZone ? 1 : x < -deadZone ? -1 : 0;
    const int32_t vertical = y > deadZone ? 1 : y < -deadZone ? -1 : 0;
    if (vertical > 0) return horizontal < 0 ? 5 : horizontal > 0 ? 6 : 1;
    if (vertical < 0) return horizontal > 0 ? 7 : horizontal < 0 ? 8 : 2;
    return horizontal > 0 ? 3 : horizontal < 0 ? 4 : 0;
}

ControlBinding* MakeCaptureBinding(const Key& key) {
    switch (key.capture) {
        case kCaptureButton:
            return new DigitalBinding(key.id);
        case kCaptureAxis:
            return new AxisBinding(key.id, key.direction);
        default:
            return nullptr;
    }
}

}  // namespace PadKeystrokes
