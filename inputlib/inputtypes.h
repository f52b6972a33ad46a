#pragma once
// The numbers every input source and consumer agree on: the sizes of a frame, the event types,
// the mouse button ids, the device types and the binding types.
#include <cstdint>

namespace Input {

// Digital inputs 0-79 and analog inputs 0-3 of a frame.
constexpr int32_t NumDigitalInputs = 80;
constexpr int32_t NumInputs = 4;
// Conflict masks number the digital inputs 0-79 and analog input a as 80 + a.
constexpr int32_t NumMappedInputs = NumDigitalInputs + NumInputs;

enum EventType : int32_t {
    GamepadButtonDown = 1,
    GamepadButtonUp = 2,
    GamepadButtonRepeat = 3,
    KeyDown = 4,
    KeyUp = 5,
    KeyRepeat = 6,
    MouseButtonDown = 7,
    MouseButtonUp = 8,
    MouseMove = 9,
    MouseWheel = 10,
};

// Mouse button ids: MB_First to MB_Last, the last one exclusive.
enum MouseButton : int32_t {
    MB_First = 1000,
    MB_Left = 1000,
    MB_Right = 1001,
    MB_Middle = 1002,
    MB_WheelUp = 1003,
    MB_WheelDown = 1004,
    MB_X1 = 1005,
    MB_X2 = 1006,
    MB_Last = 1007,
};
constexpr int32_t NumMouseButtons = MB_Last - MB_First;

enum DeviceType : int32_t {
    KeyboardMouse = 0,
    Xbox360 = 1,
    DualShock4 = 2,
    GenericPad = 4,
    NoDevice = 8,
    SteamDeck = 10,
};

// Binding types; the game's controls use the same numbers for their kind.
enum BindingType : int32_t {
    Digital = 1,
    Analog = 2,
    POV = 3,
};

// Engine key codes run from 0 to LastKeyCode; 400-402 stand for either side of Alt, Control, Shift.
constexpr int32_t LastKeyCode = 402;

}  // namespace Input
