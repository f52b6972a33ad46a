#include <EGL/egl.h>
#include <EGL/eglext.h>

// The system's D-Bus library (SDL2 reaches it for the screen saver and input methods) keeps one
// allocation of its own past the process's end: not the engine's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// Mesa's driver builds tables once per process and keeps them in its own globals. When a window's
// display is let go, the driver is unloaded with it, its tables are no longer reachable, and the
// leak check at the process's end takes them for ours, with a stack it cannot name (the driver is
// gone). A display of its own, never let go, keeps the driver loaded for the whole process; it
// needs no X server, so a test whose X server goes away does not take it along.
const bool kDriverKeptLoaded = [] {
    const EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    return display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr);
}();

}  // namespace
