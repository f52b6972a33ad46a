#pragma once
// The game window as input reads it: its client size, whether it has the keyboard focus (input
// is sampled only then), and mouse capture, which keeps mouse messages coming while a button is
// held outside the window. The window manager (renderlib) and the null window implement it.
#include <cstdint>

class GameWindow {
public:
    virtual ~GameWindow() = default;
    // Client pixels; any thread may ask.
    virtual uint32_t GetClientWidth() const = 0;
    virtual uint32_t GetClientHeight() const = 0;
    // Any thread may ask.
    virtual bool HasKeyboardFocus() const = 0;
    // Only on the thread that pumps the window.
    virtual void SetMouseCapture(bool captured) = 0;

    // The operating-system cursor, for the scripts; any thread. Positions are client pixels with
    // y counted from the bottom edge, clamped to the client area. A window without a display has
    // no cursor: nothing moves and the position is the origin.
    virtual void SetCursorVisible(bool visible) {}
    virtual void SetOSCursorPos(int32_t x, int32_t y) {}
    virtual void GetOSCursorPos(int32_t& x, int32_t& y) {
        x = 0;
        y = 0;
    }
};

// The window of a headless process: a fixed client size, the keyboard focus kept for good and
// nothing to capture.
class NullWindow : public GameWindow {
public:
    NullWindow(uint32_t width, uint32_t height) : mWidth(width), mHeight(height) {}
    uint32_t GetClientWidth() const override { return mWidth; }
    uint32_t GetClientHeight() const override { return mHeight; }
    bool HasKeyboardFocus() const override { return true; }
    void SetMouseCapture(bool captured) override {}

private:
    uint32_t mWidth;
    uint32_t mHeight;
};
