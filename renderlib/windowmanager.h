#pragma once
// The window as the rest of the engine reads it: the size of its client area, whether it has
// the input focus, and the system clipboard. The platform window keeps these up to date. The
// simulation reads it as its window service (simlib/windowservice.h).
#include <cstdint>
#include <string>

#include "simlib/windowservice.h"

class WindowManager : public WindowService {
public:
    WindowManager() = default;
    ~WindowManager() override = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    uint32_t GetClientWidth() const override { return mClientWidth; }
    uint32_t GetClientHeight() const override { return mClientHeight; }
    bool HasFocus() const override { return mHasFocus; }

    uint32_t mClientWidth = 0;
    uint32_t mClientHeight = 0;
    bool mHasFocus = false;
};
