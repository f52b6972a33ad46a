#pragma once
// What a device posts between samples: a key, a mouse button, a pointer move or a wheel notch,
// with the pointer position of the moment (client pixels; 0 for pads).
#include <bit>
#include <cstdint>

#include "inputlib/inputtypes.h"

struct InputEvent {
    int32_t mType = 0;      // Input::EventType
    int32_t mDeviceId = 0;  // the posting device's slot
    int32_t mCode = 0;      // key code, mouse button id, pad key code or held-button flags
    int32_t mValue = 0;     // Input::MouseWheel: the float notches (negative downwards); else 0
    int32_t mX = 0;
    int32_t mY = 0;
    int32_t mReserved = 0;

    static int32_t FloatValue(float value) { return std::bit_cast<int32_t>(value); }
    float GetFloatValue() const { return std::bit_cast<float>(mValue); }
};

// The manager's event callback: (user data, event).
using InputEventCallback = void (*)(void* userData, const InputEvent* event);
