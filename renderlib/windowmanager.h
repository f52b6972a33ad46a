#pragma once
// The window as the rest of the engine reads it: the size of its client area, whether it has
// the input focus, and the system clipboard. The platform window keeps these up to date.
#include <cstdint>
#include <string>

class WindowManager {
public:
    WindowManager() = default;
    virtual ~WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // The text on the system clipboard; empty when there is none.
    virtual std::string GetClipboardText() { return std::string(); }

    uint32_t mClientWidth = 0;
    uint32_t mClientHeight = 0;
    bool mHasFocus = false;
};
