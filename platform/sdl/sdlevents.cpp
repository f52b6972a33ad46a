/*
 * Turns SDL input events, one at a time, into window messages appended to a queue the caller owns.
 * Translate chooses by event type: keys go through VirtualKeyFromScancode, typed text through
 * AppendTextMessages, and mouse buttons through the two small mapping helpers. Motion and button
 * events also store the pointer position, which wheel messages read back, so events must be handed
 * over in the order SDL delivered them.
 */
#include "platform/sdl/sdlevents.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "platform/sdl/sdlkeys.h"

namespace {

// -1 for a button without a message button.
int ButtonFromSdl(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return WindowMessage::Left;
        case SDL_BUTTON_RIGHT:
            return WindowMessage::Right;
        case SDL_BUTTON_MIDDLE:
            return WindowMessage::Middle;
        case SDL_BUTTON_X1:
            return WindowMessage::X1;
        case SDL_BUTTON_X2:
            return WindowMessage::X2;
        default:
            return -1;
    }
}

// Each mask is mapped on its own because SDL orders its bits left, middle, right: a state of 5 is
// left and right held, not left and middle.
uint16_t HeldButtonsFromSdl(uint32_t state) {
    uint16_t held = 0;
    if (state & SDL_BUTTON_LMASK) held |= WindowMessage::HeldLeft;
    if (state & SDL_BUTTON_RMASK) held |= WindowMessage::HeldRight;
    if (state & SDL_BUTTON_MMASK) held |= WindowMessage::HeldMiddle;
    if (state & SDL_BUTTON_X1MASK) held |= WindowMessage::HeldX1;
    if (state & SDL_BUTTON_X2MASK) held |= WindowMessage::HeldX2;
    return held;
}

// The length of the UTF-8 character starting with the byte; 1 for a byte that starts none.
size_t CharacterLength(unsigned char lead) {
    // Continuation bytes (0x80-0xBF) and bytes that begin no valid sequence (0xC0, 0xC1, 0xF5 and
    // up) fall through to 1, so a scan over broken text still moves forward.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

}  // namespace

void AppendTextMessages(const char* text, uint32_t maxBytes, std::deque<WindowMessage>& out) {
    const size_t length = std::strlen(text);
    size_t start = 0;
    while (start < length) {
        // end moves a whole character at a time to the last boundary within maxBytes. With
        // maxBytes 4, "abc" followed by a two-byte character stops at 3, since 5 would be too
        // many; the next piece starts with that character.
        size_t end = start;
        while (end < length) {
            size_t next = end + CharacterLength(static_cast<unsigned char>(text[end]));
            if (next > length) next = length;  // a character cut by the text's own end goes as it is
            if (next - start > maxBytes) break;
            end = next;
        }
        // Without this step start would stay where it is and the outer loop would not end.
        if (end == start) end = start + 1;  // only when maxBytes is below one character
        WindowMessage message = WindowMessage::Of(WindowMessage::Text);
        // The copy is bounded by maxBytes alone, so a caller must not pass more than message.text
        // holds.
        std::memcpy(message.text, text + start, end - start);
        out.push_back(message);
        start = end;
    }
}

void SdlEventTranslator::Translate(const SDL_Event& event, std::deque<WindowMessage>& out) {
    switch (event.type) {
        case SDL_QUIT:
            out.push_back(WindowMessage::Of(WindowMessage::Quit));
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const uint32_t virtualKey = VirtualKeyFromScancode(event.key.keysym.scancode);
            if (virtualKey == 0) return;
            const auto kind = event.type == SDL_KEYDOWN ? WindowMessage::KeyDown : WindowMessage::KeyUp;
            out.push_back(WindowMessage::Key(kind, virtualKey, event.key.repeat != 0));
            return;
        }
        case SDL_TEXTINPUT:
            AppendTextMessages(event.text.text, WindowMessage::kMaxTextBytes, out);
            return;
        case SDL_MOUSEMOTION: {
            // Kept for wheel messages, which are placed at the last known pointer.
            mLastX = event.motion.x;
            mLastY = event.motion.y;
            WindowMessage message = WindowMessage::Mouse(WindowMessage::MouseMove, mLastX, mLastY);
            message.heldButtons = HeldButtonsFromSdl(event.motion.state);
            out.push_back(message);
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Stored before the button is checked, so even a button that gives no message updates
            // the position for a later wheel turn.
            mLastX = event.button.x;
            mLastY = event.button.y;
            const int button = ButtonFromSdl(event.button.button);
            if (button < 0) return;
            const auto kind =
                event.type == SDL_MOUSEBUTTONDOWN ? WindowMessage::MouseButtonDown : WindowMessage::MouseButtonUp;
            WindowMessage message = WindowMessage::Mouse(kind, mLastX, mLastY);
            message.button = static_cast<uint8_t>(button);
            out.push_back(message);
            return;
        }
        case SDL_MOUSEWHEEL: {
            float notches = event.wheel.preciseY;
            // SDL reports reversed values under flipped ("natural") scrolling; negating them
            // restores the wheel's own direction.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
            const auto delta = static_cast<int32_t>(std::lround(notches * WindowMessage::kWheelDelta));
            // A sideways turn has no vertical part.
            if (delta == 0) return;
            WindowMessage message = WindowMessage::Mouse(WindowMessage::MouseWheel, mLastX, mLastY);
            message.wheelDelta = delta;
            out.push_back(message);
            return;
        }
        default:
            return;
    }
}
