#pragma once
// The game's native window and its OpenGL ES 2 context: an SDL2 window whose X11 window gets an
// EGL window surface, a context made current on the calling thread, and the device's GL function
// table filled from the driver. Used by the window manager's start-up on the render thread (and
// once more at 800 x 600 when the first size fails). Every line goes through EsLogMessage.
#include <EGL/egl.h>

#include <cstdint>
#include <string>

struct SDL_Window;

// The window manager owns it.
struct NativeWindowContext {
    void* owner = nullptr;  // the window manager
    int32_t width = 0;
    int32_t height = 0;
    SDL_Window* window = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // Why the last esCreateWindow failed: its first failed step, with the error text EGL or SDL
    // gave for it; empty after a success.
    std::string failure;
    // Whether it failed on the display itself (no video, no EGL display for it, EGL not starting
    // on it), so that no other window size would open.
    bool displayFailed = false;
};

// Flag bits of esCreateWindow.
enum EsWindowFlags : uint32_t {
    ES_WINDOW_ALPHA = 1,
    ES_WINDOW_DEPTH = 2,
    ES_WINDOW_STENCIL = 4,
    ES_WINDOW_MULTISAMPLE = 8,
    ES_WINDOW_POST_SUB_BUFFER = 16,
};

// The window and its context; false (logged, with the EGL error) when any step failed. A context
// holding a window already lets go of it first. SDL's video must be running.
bool esCreateWindow(NativeWindowContext* context, const char* title, int32_t width, int32_t height, uint32_t flags);
// The SDL window of the context's size, shown.
bool WinCreate(NativeWindowContext* context, const char* title);
// The EGL display of the window's X11 display, a config matching the attributes, a window surface,
// a context, all made current; false (logged) when a step failed, with what it made let go.
bool CreateEGLContext(SDL_Window* window, EGLDisplay* display, EGLContext* context, EGLSurface* surface,
                      const EGLint* configAttributes, const EGLint* surfaceAttributes);
// Logs the text of the current EGL error; nothing for a code without one.
void PrintEGlError();
// Formats the line into 512 bytes and hands it to the log callback when one is registered (its log
// prints it on the console), else prints it to the standard output.
void EsLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
using EsLogCallback = void (*)(const char* line);
void esRegisterLogCallback(EsLogCallback callback);
// Lets go of the context's surface, context, EGL display and window, on the thread the context is
// current on.
void esDestroyWindow(NativeWindowContext* context);
