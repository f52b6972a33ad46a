#pragma once
// The game's input as the simulation reads it: control and key states, mouse buttons and the
// pointer position the scripts were last told. The game's input handler implements it over the
// input devices (or, on the dedicated server, over none); the simulation hands it to the camera
// controllers and the scripts' queries (null without one).
#include <cstdint>

#include "mathlib/vector.h"

class IInputListener {
public:
    // Key codes run from 0 to kLastKey; 400, 401 and 402 stand for either Alt, Control and Shift.
    static constexpr int32_t kLastKey = 402;
    static constexpr int32_t kKeySpace = 32;
    // Mouse buttons from kFirstMouseButton to kMouseButtonEnd, the end exclusive.
    static constexpr int32_t kFirstMouseButton = 1000;
    static constexpr int32_t kMouseButtonEnd = 1007;
    static constexpr int32_t kMouseLeft = 1000;
    static constexpr int32_t kMouseRight = 1001;
    static constexpr int32_t kMouseWheelUp = 1003;
    static constexpr int32_t kMouseWheelDown = 1004;

    virtual ~IInputListener() = default;
    // Position (0, 0); every key and mouse button up.
    virtual void ResetState() = 0;
    // The per-update step: sample, tell the scripts, hand out the queued device events.
    virtual void Update() = 0;
    // The pointer last reported to the scripts, y counted from the bottom of the window.
    virtual Vector2 GetPosition() const = 0;
    // 0 or false for a control the game does not have.
    virtual float GetAnalogControl(int32_t control) const = 0;
    virtual bool GetDigitalControl(int32_t control) const = 0;
    virtual bool IsKeyDown(int32_t key) const = 0;
    // A button outside 1000-1006 is reported and answers false.
    virtual bool GetMouseButtonState(int32_t button) const = 0;
    // The button went down during the current update.
    virtual bool WasMouseButtonPressed(int32_t button) const = 0;
};
