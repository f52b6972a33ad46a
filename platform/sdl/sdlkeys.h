#pragma once
// The one translation from SDL scancodes (key positions) to the Windows virtual-key numbers that
// saved bindings hold, Shift, Control and Alt by side. Positions follow a US layout, so a
// binding stays on the same physical key under any layout.
#include <SDL2/SDL_scancode.h>

#include <cstdint>

// 0 for a scancode without a virtual key.
uint32_t VirtualKeyFromScancode(SDL_Scancode scancode);
