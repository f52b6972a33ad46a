#include "renderlib/OpenGL/eswindow.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "renderlib/OpenGL/eglfunctions.h"
#include "renderlib/OpenGL/glfunctions.h"

namespace {

std::atomic<EsLogCallback> gLogCallback{nullptr};

// Why the window being made on this thread did not open: its first failed step, with the error
// text EGL or SDL gave for it.
thread_local std::string tFailure;
thread_local bool tFailureHasError = false;
thread_local bool tDisplayFailed = false;

void NoteFailure(const std::string& step) {
    if (tFailure.empty()) tFailure = step;
}

constexpr EGLint kMaxConfigs = 1024;

EGLint Attribute(EGLDisplay display, EGLConfig config, EGLint name) {
    EGLint value = 0;
    gEGL.GetConfigAttrib(display, config, name, &value);
    return value;
}

bool Fail(const char* line) {
    NoteFailure(line);
    EsLogMessage("%s", line);
    PrintEGlError();
    return false;
}

// Lets go of what CreateEGLContext made before a later step failed.
void Release(EGLDisplay display, EGLSurface surface, EGLContext context) {
    if (context != EGL_NO_CONTEXT) gEGL.DestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) gEGL.DestroySurface(display, surface);
}

// The window and what EGL made for it. The display is terminated only when SDL may close the X
// connection next (a display of a closed connection would be found again for a new connection at
// the same address); a window replaced on the same connection keeps it.
void ReleaseWindow(NativeWindowContext& context, bool terminate) {
    if (context.display != EGL_NO_DISPLAY) {
        gEGL.MakeCurrent(context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        Release(context.display, context.surface, context.context);
        if (terminate) gEGL.Terminate(context.display);
        gEGL.ReleaseThread();
    }
    context.display = EGL_NO_DISPLAY;
    context.context = EGL_NO_CONTEXT;
    context.surface = EGL_NO_SURFACE;
    if (context.window) SDL_DestroyWindow(context.window);
    context.window = nullptr;
}

}  // namespace

void esRegisterLogCallback(EsLogCallback callback) { gLogCallback.store(callback); }

void EsLogMessage(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // The log the callback writes to prints its lines on the console too: printed here as well, each
    // would stand there twice.
    if (EsLogCallback callback = gLogCallback.load())
        callback(line);
    else
        std::printf("%s\n", line);
}

void PrintEGlError() {
    static const char* const kTexts[] = {
        "EGL : PrintEGlError called but last call succeed.",
        "EGL : EGL not initialized.",
        "EGL : Bad access.",
        "EGL : Bad alloc.",
        "EGL : Bad attribute.",
        "EGL : Bad config.",
        "EGL : Bad Context.",
        "EGL : Bad current surface.",
        "EGL : Bad display.",
        "EGL : Bad match.",
        "EGL : Bad native pixmap.",
        "EGL : Bad native window.",
        "EGL : Bad parameter.",
        "EGL : Bad surface.",
        "EGL : Context has been lost.",
    };
    const EGLint code = gEGL.GetError();
    if (code < EGL_SUCCESS || code > EGL_CONTEXT_LOST) return;
    const char* text = kTexts[code - EGL_SUCCESS];
    EsLogMessage("%s", text);
    // The first error after a failed step is that step's.
    if (code != EGL_SUCCESS && !tFailure.empty() && !tFailureHasError) {
        tFailure = tFailure + " (" + text + ")";
        tFailureHasError = true;
    }
}

bool esCreateWindow(NativeWindowContext* context, const char* title, int32_t width, int32_t height, uint32_t flags) {
    const EGLint alpha = flags & ES_WINDOW_ALPHA ? 8 : EGL_DONT_CARE;
    const EGLint depth = flags & ES_WINDOW_DEPTH ? 8 : EGL_DONT_CARE;
    const EGLint stencil = flags & ES_WINDOW_STENCIL ? 8 : EGL_DONT_CARE;
    const EGLint samples = flags & ES_WINDOW_MULTISAMPLE ? 1 : 0;
    // The context is OpenGL ES 2 whatever the driver's default renderable type.
    const EGLint configAttributes[] = {EGL_RED_SIZE,       5,       EGL_GREEN_SIZE,   6,
                                       EGL_BLUE_SIZE,      5,       EGL_ALPHA_SIZE,   alpha,
                                       EGL_DEPTH_SIZE,     depth,   EGL_STENCIL_SIZE, stencil,
                                       EGL_SAMPLE_BUFFERS, samples, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                       EGL_NONE};
    // Drivers that do not know post-sub-buffer refuse its attribute, also when false: it is only
    // named when asked for.
    const EGLint withPostSubBuffer[] = {EGL_POST_SUB_BUFFER_SUPPORTED_NV, EGL_TRUE, EGL_NONE};
    const EGLint plain[] = {EGL_NONE};
    const EGLint* surfaceAttributes = flags & ES_WINDOW_POST_SUB_BUFFER ? withPostSubBuffer : plain;
    EsLogMessage("CreateWindow: Requesting %d,%d - %d/%d/%d - %d/%d/%d - %d", width, height, 5, 6, 5, alpha, depth,
                 stencil, samples);
    tFailure.clear();
    tFailureHasError = false;
    tDisplayFailed = false;
    if (!context) return Fail("esCreateWindow failed - no esContext");
    context->width = width;
    context->height = height;
    context->failure.clear();
    bool made = WinCreate(context, title);
    if (!made) {
        Fail("esCreateWindow failed - Failed to create window");
    } else if (!CreateEGLContext(context->window, &context->display, &context->context, &context->surface,
                                 configAttributes, surfaceAttributes)) {
        made = Fail("esCreateWindow failed - Failed to create EGLContext");
    }
    if (!made) context->failure = tFailure;
    context->displayFailed = !made && tDisplayFailed;
    return made;
}

bool WinCreate(NativeWindowContext* context, const char* title) {
    // A second window replaces the first, whose surface and context go with it.
    if (context->window) ReleaseWindow(*context, false);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        tDisplayFailed = true;
        NoteFailure("WinCreate failed - Failed to register class (SDL's video does not run)");
        EsLogMessage("WinCreate failed - Failed to register class");
        return false;
    }
    const uint32_t style = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    context->window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, context->width,
                                       context->height, style);
    if (!context->window) {
        NoteFailure(std::string("WinCreate failed - No valid window handle (") + SDL_GetError() + ")");
        EsLogMessage("WinCreate failed - No valid window handle");
        return false;
    }
    SDL_SetWindowData(context->window, "owner", context);
    return true;
}

bool CreateEGLContext(SDL_Window* window, EGLDisplay* display, EGLContext* context, EGLSurface* surface,
                      const EGLint* configAttributes, const EGLint* surfaceAttributes) {
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EGLDisplay eglDisplay = EGL_NO_DISPLAY;
    // EGL draws on the X display SDL opened the window on, never on one it would guess.
    std::string why;
    if (!window || !SDL_GetWindowWMInfo(window, &info))
        why = std::string(" (SDL: ") + (window ? SDL_GetError() : "no window") + ")";
    else if (info.subsystem != SDL_SYSWM_X11)
        why = " (the window is not on X11)";
    else
        eglDisplay = gEGL.GetPlatformDisplay(EGL_PLATFORM_X11_KHR, info.info.x11.display, nullptr);
    if (eglDisplay == EGL_NO_DISPLAY) {
        tDisplayFailed = true;
        NoteFailure("CreateEGLContext failed - Could not get display" + why);
        // EGL was not asked: its error would not be this step's.
        if (!why.empty()) tFailureHasError = true;
        EsLogMessage("CreateEGLContext failed - Could not get display");
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!gEGL.Initialize(eglDisplay, &major, &minor)) {
        tDisplayFailed = true;
        return Fail("CreateEGLContext failed - Could not initialize egl");
    }

    std::vector<EGLConfig> configs(kMaxConfigs);
    EGLint count = 0;
    if (!gEGL.GetConfigs(eglDisplay, configs.data(), kMaxConfigs, &count))
        return Fail("CreateEGLContext failed - Could not get configs");
    EsLogMessage("CreateEGLContext: %d configs found", count);
    for (EGLint i = 0; i < count && i < kMaxConfigs; ++i) {
        const EGLConfig c = configs[static_cast<size_t>(i)];
        EsLogMessage("   %3d: %d/%d/%d - %2d/%2d/%2d - %d", i, Attribute(eglDisplay, c, EGL_RED_SIZE),
                     Attribute(eglDisplay, c, EGL_GREEN_SIZE), Attribute(eglDisplay, c, EGL_BLUE_SIZE),
                     Attribute(eglDisplay, c, EGL_ALPHA_SIZE), Attribute(eglDisplay, c, EGL_DEPTH_SIZE),
                     Attribute(eglDisplay, c, EGL_STENCIL_SIZE), Attribute(eglDisplay, c, EGL_SAMPLE_BUFFERS));
    }

    EGLConfig config = nullptr;
    EGLint chosen = 0;
    if (!gEGL.ChooseConfig(eglDisplay, configAttributes, &config, 1, &chosen) || chosen < 1)
        return Fail("CreateEGLContext failed - Could not select config");
    const auto nativeWindow = static_cast<EGLNativeWindowType>(info.info.x11.window);
    EGLSurface eglSurface = gEGL.CreateWindowSurface(eglDisplay, config, nativeWindow, surfaceAttributes);
    if (eglSurface == EGL_NO_SURFACE) return Fail("CreateEGLContext failed - Could not create window surface");
    gEGL.BindAPI(EGL_OPENGL_ES_API);
    EGLContext eglContext = gEGL.CreateContext(eglDisplay, config, EGL_NO_CONTEXT, contextAttributes);
    if (eglContext == EGL_NO_CONTEXT) {
        Release(eglDisplay, eglSurface, EGL_NO_CONTEXT);
        return Fail("CreateEGLContext failed - Could not create context");
    }
    if (!gEGL.MakeCurrent(eglDisplay, eglSurface, eglSurface, eglContext)) {
        Release(eglDisplay, eglSurface, eglContext);
        return Fail("CreateEGLContext failed - Failed to make context current");
    }
    *display = eglDisplay;
    *context = eglContext;
    *surface = eglSurface;
    LoadDriverGLFunctions(gGL);
    return true;
}

void esDestroyWindow(NativeWindowContext* context) {
    if (context) ReleaseWindow(*context, true);
}
