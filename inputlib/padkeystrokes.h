#pragma once
// The keystrokes of a pad: presses and releases of its buttons, its triggers and the eight
// directions of each stick, found by comparing two readings of the pad. Each keystroke has the
// pad key code of its events (1-32) and, for the keys a capture may take, the binding it gives.
//
// A trigger counts as pressed above kTriggerThreshold (of 255); a stick points in a direction
// once one of its axes leaves the dead zone (kLeftThumbDeadZone, kRightThumbDeadZone of 32767).
// A held key repeats nothing.
#include <cstdint>

#include "inputlib/controlbinding.h"
#include "platform/padinput.h"

namespace PadKeystrokes {

constexpr int32_t kTriggerThreshold = 30;
constexpr int32_t kLeftThumbDeadZone = 7849;
constexpr int32_t kRightThumbDeadZone = 8689;

enum CaptureKind : uint8_t { kNoCapture, kCaptureButton, kCaptureAxis };

struct Key {
    int32_t code;        // pad key code of the events
    CaptureKind capture;
    int32_t id;          // button mask or axis
    int32_t direction;   // axis: 1 positive, 0 negative
};

// Calls sink(key, down) for every key whose state differs between previous and current, in a
// fixed order (buttons, triggers, left stick, right stick); a stick that turns from one
// direction to another releases the old before it presses the new.
template <class Sink>
void ForEachChange(const PadState& previous, const PadState& current, Sink&& sink);

// The binding a capture takes from the key; null for a key that captures nothing.
ControlBinding* MakeCaptureBinding(const Key& key);

// --- details ---
const Key& ButtonKey(int32_t index);  // the 14 buttons in their table order
constexpr int32_t kNumButtonKeys = 14;
const Key& TriggerKey(int32_t side);  // 0 left, 1 right
// Stick 0 left, 1 right; direction 0 none, else 1 up, 2 down, 3 right, 4 left, 5 up-left,
// 6 up-right, 7 down-right, 8 down-left.
int32_t StickDirection(int32_t x, int32_t y, int32_t deadZone);
const Key& StickKey(int32_t stick, int32_t direction);

template <class Sink>
void ForEachChange(const PadState& previous, const PadState& current, Sink&& sink) {
    for (int32_t index = 0; index < kNumButtonKeys; ++index) {
        const Key& key = ButtonKey(index);
        const bool was = (previous.buttons & key.id) != 0;
        const bool is = (current.buttons & key.id) != 0;
        if (was != is) sink(key, is);
    }
    const uint8_t triggersBefore[2] = {previous.leftTrigger, previous.rightTrigger};
    const uint8_t triggersNow[2] = {current.leftTrigger, current.rightTrigger};
    for (int32_t side = 0; side < 2; ++side) {
        const bool was = triggersBefore[side] > kTriggerThreshold;
        const bool is = triggersNow[side] > kTriggerThreshold;
        if (was != is) sink(TriggerKey(side), is);
    }
    const int32_t before[2] = {StickDirection(previous.thumbLX, previous.thumbLY, kLeftThumbDeadZone),
                               StickDirection(previous.thumbRX, previous.thumbRY, kRightThumbDeadZone)};
    const int32_t now[2] = {StickDirection(current.thumbLX, current.thumbLY, kLeftThumbDeadZone),
                            StickDirection(current.thumbRX, current.thumbRY, kRightThumbDeadZone)};
    for (int32_t stick = 0; stick < 2; ++stick) {
        if (before[stick] == now[stick]) continue;
        if (before[stick]) sink(StickKey(stick, before[stick]), false);
        if (now[stick]) sink(StickKey(stick, now[stick]), true);
    }
}

}  // namespace PadKeystrokes
