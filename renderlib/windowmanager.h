#pragma once
// The window as the rest of the engine reads it: the size of its client area, whether it has
// the input focus, and the system clipboard. The platform window keeps these up to date. The
// simulation reads it as its window service (simlib/windowservice.h).
//
// This base class is the window of a process without a display: it initialises, keeps the focus,
// has no messages and presents nothing. The platform window derives from it.
#include <cstdint>
#include <string>

#include "simlib/windowservice.h"

class GameWindow;

// One message from the window's queue, taken on the thread that owns the window.
struct WindowMessage {
    enum Kind : int32_t {
        kOther = 0,
        kQuit = 1,  // the window system asks the program to end
        kChar = 2,  // one typed UTF-16 code unit
    };
    Kind kind = kOther;
    uint16_t codeUnit = 0;
};

class WindowManager : public WindowService {
public:
    WindowManager() = default;
    ~WindowManager() override = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Creates the window and its graphics surface; false when that failed. Without a display
    // the window has the focus from here on.
    virtual bool Initialize();
    virtual void SetDisplayMode(uint32_t display, uint32_t mode, bool fullscreen) {}
    // Presents the frame just drawn.
    virtual void Swap() {}
    // Takes the next waiting message; false when none is left.
    virtual bool PeekMessage(WindowMessage& message) { return false; }
    // Whether the window takes keyboard input now.
    virtual bool IsActive() const { return mHasFocus; }
    // The window as input reads it (platform/gamewindow.h); null without a display, where input
    // reads a null window instead.
    virtual GameWindow* GetGameWindow() { return nullptr; }

    uint32_t GetClientWidth() const override { return mClientWidth; }
    uint32_t GetClientHeight() const override { return mClientHeight; }
    bool HasFocus() const override { return mHasFocus; }

    uint32_t mClientWidth = 0;
    uint32_t mClientHeight = 0;
    bool mHasFocus = false;
};

// "-novsync": the window is created without vertical sync.
bool IsNoVSync();
void SetNoVSync(bool on);
