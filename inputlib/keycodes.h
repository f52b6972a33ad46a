#pragma once
// Windows virtual-key numbers (what keyboard bindings hold) and the engine's key codes (what
// key events carry and bindings show), and the modifier keys a keyboard binding may require.
#include <cstdint>

namespace KeyCodes {

// Virtual keys 0-254 are keys; bindings use 1000-1006 for the mouse buttons.
constexpr uint32_t kNumVirtualKeys = 255;
// Entry i is the virtual key of modifier bit i; 0 entries stand for no key.
constexpr int32_t kNumModifiers = 8;
constexpr uint8_t kModifierVirtualKeys[kNumModifiers] = {160, 161, 162, 163, 164, 165, 0, 0};
// A modifier entry of this value stands for no key at all.
constexpr uint8_t kNoModifierKey = 255;

// The key code of the low 8 bits of a virtual key; 0 for a key without one.
int32_t FromVirtualKey(uint32_t virtualKey);
// The key code of modifier bit 0-7 (0 for 6 and 7).
int32_t ModifierKeyCode(int32_t bit);

}  // namespace KeyCodes
