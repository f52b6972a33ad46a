/*
 * Builds, at compile time, a table with one byte per SDL scancode holding its Windows virtual-key
 * number, and answers lookups from it. An entry left at 0 means that the key has no number, which
 * callers take as a key to ignore.
 */
#include "platform/sdl/sdlkeys.h"

#include <array>

namespace {

// The table starts zeroed, so a scancode not assigned below reads as 0. The largest number used is
// 226, so a byte is enough.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> BuildTable() {
    std::array<uint8_t, SDL_NUM_SCANCODES> table{};
    for (int letter = 0; letter < 26; ++letter) table[SDL_SCANCODE_A + letter] = static_cast<uint8_t>('A' + letter);
    // SDL numbers the digit row 1 to 9, then 0.
    for (int digit = 0; digit < 9; ++digit) table[SDL_SCANCODE_1 + digit] = static_cast<uint8_t>('1' + digit);
    table[SDL_SCANCODE_0] = '0';
    // Two loops, because SDL's F13 does not follow its F12 although the virtual keys run on: F12
    // gets 112 + 11 = 123 and F13 gets 124.
    for (int key = 0; key < 12; ++key) table[SDL_SCANCODE_F1 + key] = static_cast<uint8_t>(112 + key);
    for (int key = 0; key < 12; ++key) table[SDL_SCANCODE_F13 + key] = static_cast<uint8_t>(124 + key);
    table[SDL_SCANCODE_BACKSPACE] = 8;
    table[SDL_SCANCODE_TAB] = 9;
    table[SDL_SCANCODE_CLEAR] = 12;
    table[SDL_SCANCODE_RETURN] = 13;
    // Shares 13 with the main Return key, so a binding cannot tell the two apart.
    table[SDL_SCANCODE_KP_ENTER] = 13;
    table[SDL_SCANCODE_PAUSE] = 19;
    table[SDL_SCANCODE_CAPSLOCK] = 20;
    table[SDL_SCANCODE_ESCAPE] = 27;
    table[SDL_SCANCODE_SPACE] = 32;
    table[SDL_SCANCODE_PAGEUP] = 33;
    table[SDL_SCANCODE_PAGEDOWN] = 34;
    table[SDL_SCANCODE_END] = 35;
    table[SDL_SCANCODE_HOME] = 36;
    table[SDL_SCANCODE_LEFT] = 37;
    table[SDL_SCANCODE_UP] = 38;
    table[SDL_SCANCODE_RIGHT] = 39;
    table[SDL_SCANCODE_DOWN] = 40;
    table[SDL_SCANCODE_PRINTSCREEN] = 44;
    table[SDL_SCANCODE_INSERT] = 45;
    table[SDL_SCANCODE_DELETE] = 46;
    table[SDL_SCANCODE_LGUI] = 91;
    table[SDL_SCANCODE_RGUI] = 92;
    table[SDL_SCANCODE_APPLICATION] = 93;
    // The numeric pad keeps its own keys whatever the Num Lock state.
    for (int digit = 0; digit < 9; ++digit) table[SDL_SCANCODE_KP_1 + digit] = static_cast<uint8_t>(97 + digit);
    // Set apart from the loop because SDL places the pad's 0 after its 9, while the virtual keys
    // begin with it: 96 for 0, then 97 to 105.
    table[SDL_SCANCODE_KP_0] = 96;
    table[SDL_SCANCODE_KP_MULTIPLY] = 106;
    table[SDL_SCANCODE_KP_PLUS] = 107;
    table[SDL_SCANCODE_KP_COMMA] = 108;
    table[SDL_SCANCODE_KP_MINUS] = 109;
    table[SDL_SCANCODE_KP_PERIOD] = 110;
    table[SDL_SCANCODE_KP_DIVIDE] = 111;
    table[SDL_SCANCODE_NUMLOCKCLEAR] = 144;
    table[SDL_SCANCODE_SCROLLLOCK] = 145;
    table[SDL_SCANCODE_LSHIFT] = 160;
    table[SDL_SCANCODE_RSHIFT] = 161;
    table[SDL_SCANCODE_LCTRL] = 162;
    table[SDL_SCANCODE_RCTRL] = 163;
    table[SDL_SCANCODE_LALT] = 164;
    table[SDL_SCANCODE_RALT] = 165;
    table[SDL_SCANCODE_SEMICOLON] = 186;
    table[SDL_SCANCODE_EQUALS] = 187;
    table[SDL_SCANCODE_COMMA] = 188;
    table[SDL_SCANCODE_MINUS] = 189;
    table[SDL_SCANCODE_PERIOD] = 190;
    table[SDL_SCANCODE_SLASH] = 191;
    table[SDL_SCANCODE_GRAVE] = 192;
    table[SDL_SCANCODE_LEFTBRACKET] = 219;
    table[SDL_SCANCODE_BACKSLASH] = 220;
    // SDL has two scancodes for the backslash position, depending on the keyboard; both must give
    // the same number.
    table[SDL_SCANCODE_NONUSHASH] = 220;
    table[SDL_SCANCODE_RIGHTBRACKET] = 221;
    table[SDL_SCANCODE_APOSTROPHE] = 222;
    table[SDL_SCANCODE_NONUSBACKSLASH] = 226;
    return table;
}

constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kVirtualKeys = BuildTable();

}  // namespace

uint32_t VirtualKeyFromScancode(SDL_Scancode scancode) {
    // The range is checked before indexing, so a value outside the table answers 0 like an
    // unmapped key.
    return scancode >= 0 && scancode < SDL_NUM_SCANCODES ? kVirtualKeys[scancode] : 0;
}
