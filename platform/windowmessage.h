#pragma once
// One message of the game window, the one record its pump hands out: input for the devices (keys
// by Windows virtual-key number, the numbers saved bindings hold, with Shift, Control and Alt
// already told apart by side (160-165); mouse moves, buttons and wheel turns in client pixels),
// typed text, the window system's request to end the program, a change of the window's text-input
// state, and window events the window has already handled itself. The window manager fills it from
// SDL's events; tests and headless runs post it themselves.
#include <cstdint>

struct WindowMessage {
    enum Kind : uint8_t {
        KeyDown,
        KeyUp,
        MouseMove,
        MouseButtonDown,
        MouseButtonUp,
        MouseWheel,
        Text,            // text: typed characters, UTF-8, at most 16 bytes
        Quit,            // the window system asks the program to end
        TextInputState,  // textInput: whether the window now takes typed text
        Window,          // a window event, already handled by the window
    };
    static constexpr uint32_t kMaxTextBytes = 16;
    enum Button : uint8_t { Left, Right, Middle, X1, X2 };
    // Held-button flags of a mouse move (the Windows MK_ values).
    enum HeldFlag : uint16_t {
        HeldLeft = 0x0001,
        HeldRight = 0x0002,
        HeldMiddle = 0x0010,
        HeldX1 = 0x0020,
        HeldX2 = 0x0040,
    };
    // One wheel notch.
    static constexpr int32_t kWheelDelta = 120;

    Kind kind = KeyDown;
    // Keys: the virtual-key number (0-254 are keys) and whether the key was already down
    // (auto-repeat).
    uint32_t virtualKey = 0;
    bool repeat = false;
    // Mouse messages: the pointer in client pixels; a wheel turn carries the last pointer position.
    int32_t x = 0;
    int32_t y = 0;
    // MouseButtonDown and MouseButtonUp.
    uint8_t button = Left;
    // MouseMove: HeldFlag bits.
    uint16_t heldButtons = 0;
    // MouseWheel: kWheelDelta per notch, positive away from the user.
    int32_t wheelDelta = 0;
    // Text: zero-terminated.
    char text[kMaxTextBytes + 1] = {};
    // TextInputState.
    bool textInput = false;

    static WindowMessage Key(Kind kind, uint32_t virtualKey, bool repeat = false) {
        WindowMessage message;
        message.kind = kind;
        message.virtualKey = virtualKey;
        message.repeat = repeat;
        return message;
    }
    static WindowMessage Mouse(Kind kind, int32_t x, int32_t y) {
        WindowMessage message;
        message.kind = kind;
        message.x = x;
        message.y = y;
        return message;
    }
    static WindowMessage Of(Kind kind) {
        WindowMessage message;
        message.kind = kind;
        return message;
    }
};

// Who takes the game window's messages: the input manager on the client.
class WindowMessageListener {
public:
    virtual ~WindowMessageListener() = default;
    // Every input message, on the thread that pumps the window.
    virtual void HandleWindowMessage(const WindowMessage& message) = 0;
    // The window got the keyboard focus back; what was held meanwhile is unknown.
    virtual void OnFocusGained() = 0;
};
