#pragma once
// The game window as input reads it: its client size, whether it has the keyboard focus (input
// is sampled only then), and mouse capture, which keeps mouse messages coming while a button is
// held outside the window. The SDL window (platform/sdl) and the null window implement it.
#include <cstdint>

class GameWindow {
public:
    virtual ~GameWindow() = default;
    // Client pixels; any thread may ask.
    virtual int32_t GetClientWidth() const = 0;
    virtual int32_t GetClientHeight() const = 0;
    // Any thread may ask.
    virtual bool HasKeyboardFocus() const = 0;
    // Only on the thread that pumps the window.
    virtual void SetMouseCapture(bool captured) = 0;
};

// The window of a headless process: a fixed client size, the keyboard focus kept for good and
// nothing to capture.
class NullWindow : public GameWindow {
public:
    NullWindow(int32_t width, int32_t height) : mWidth(width), mHeight(height) {}
    int32_t GetClientWidth() const override { return mWidth; }
    int32_t GetClientHeight() const override { return mHeight; }
    bool HasKeyboardFocus() const override { return true; }
    void SetMouseCapture(bool captured) override {}

private:
    int32_t mWidth;
    int32_t mHeight;
};
