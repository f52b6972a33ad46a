#pragma once
// The game window over SDL2: its client size, its keyboard-focus flag and mouse capture, and the
// pump that turns SDL's events into window messages for the input manager. Create it, pump it
// and destroy it on one thread (the thread that owns the window); the size and focus flag may be
// read from any thread.
#include <atomic>
#include <cstdint>

#include "platform/gamewindow.h"
#include "platform/windowmessage.h"

struct SDL_Window;
union SDL_Event;

class SdlWindow : public GameWindow {
public:
    // Starts SDL's video (the SDL_VIDEODRIVER hint or variable picks the driver: "dummy" in
    // tests) and opens the window; on failure the reason is logged and IsOpen answers false.
    SdlWindow(const char* title, int32_t width, int32_t height);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    bool IsOpen() const { return mWindow != nullptr; }
    SDL_Window* GetHandle() const { return mWindow; }
    uint32_t GetWindowId() const { return mWindowId; }

    int32_t GetClientWidth() const override { return mWidth.load(std::memory_order_relaxed); }
    int32_t GetClientHeight() const override { return mHeight.load(std::memory_order_relaxed); }
    bool HasKeyboardFocus() const override { return mHasFocus.load(std::memory_order_relaxed); }
    void SetMouseCapture(bool captured) override;
    // The user asked to close the window.
    bool IsCloseRequested() const { return mCloseRequested; }

    // Handles every pending event: input becomes messages for the listener (after the window's
    // own bookkeeping), a regained focus calls its OnFocusGained.
    void PumpMessages(WindowMessageListener& listener);

private:
    void HandleEvent(const SDL_Event& event, WindowMessageListener& listener);
    void HandleWindowEvent(const SDL_Event& event, WindowMessageListener& listener);

    SDL_Window* mWindow = nullptr;
    uint32_t mWindowId = 0;
    bool mVideoStarted = false;
    std::atomic<int32_t> mWidth{0};
    std::atomic<int32_t> mHeight{0};
    std::atomic<bool> mHasFocus{false};
    bool mCloseRequested = false;
    // The pointer of the last mouse event: SDL's wheel events carry none of their own.
    int32_t mLastX = 0;
    int32_t mLastY = 0;
};
