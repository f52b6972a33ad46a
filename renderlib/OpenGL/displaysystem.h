#pragma once
// What the client's window manager asks of the platform's displays and windows: the display list,
// a display's current mode, making the window with its context, and switching the window between
// a fullscreen mode and the desktop. This class answers with SDL2 (whose video must be running);
// tests derive from it to give a display list of their own or to refuse a step.
#include <cstdint>
#include <vector>

#include "renderlib/OpenGL/displaylist.h"

struct NativeWindowContext;
struct SDL_Window;

class DisplaySystem {
public:
    virtual ~DisplaySystem() = default;

    // The displays in the system's order, each with every mode it offers.
    virtual std::vector<DisplayDevice> ListDisplays();
    // The display's current mode; false when it cannot be read.
    virtual bool GetCurrentMode(int32_t display, DisplayMode& mode);
    // esCreateWindow.
    virtual bool CreateWindow(NativeWindowContext& context, const char* title, int32_t width, int32_t height,
                              uint32_t flags);
    // The window fullscreen in that mode on the display it stands on; false when refused.
    virtual bool SetFullscreenMode(SDL_Window* window, const DisplayMode& mode);
    // The window back on the desktop's own mode; false when refused.
    virtual bool SetWindowedMode(SDL_Window* window);
};
