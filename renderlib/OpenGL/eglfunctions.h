/*
 * Keeps one macro list of EGL functions and expands it twice: here into a struct of function
 * pointers, and in LoadDriverEGLFunctions into assignments from the linked driver. A function
 * added to the list therefore gets its pointer and its driver address together. Callers go through
 * gEGL, a plain global without a lock, so replace entries only while no other thread is calling
 * through it. It is filled during static initialization, so another source file's static
 * initializer may run earlier and find null pointers.
 */
#pragma once
// The one table through which the window layer makes every EGL call: the driver's unless a test
// installs other answers (to make one step fail, for example). Like the GL table beside it.
#include <EGL/egl.h>
#include <EGL/eglext.h>

// X(return type, name without the egl prefix, parameter list, argument list)
#define GLR_EGL_FUNCTIONS(X)                                                                                           \
    X(EGLDisplay, GetPlatformDisplay, (EGLenum platform, void* nativeDisplay, const EGLAttrib* attributes),         \
      (platform, nativeDisplay, attributes))                                                                       \
    X(EGLBoolean, Initialize, (EGLDisplay display, EGLint * major, EGLint * minor), (display, major, minor))       \
    X(EGLBoolean, Terminate, (EGLDisplay display), (display))                                                      \
    X(EGLBoolean, GetConfigs, (EGLDisplay display, EGLConfig * configs, EGLint size, EGLint * count),               \
      (display, configs, size, count))                                                                             \
    X(EGLBoolean, GetConfigAttrib, (EGLDisplay display, EGLConfig config, EGLint attribute, EGLint * value),        \
      (display, config, attribute, value))                                                                         \
    X(EGLBoolean, ChooseConfig,                                                                                    \
      (EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size, EGLint* count),              \
      (display, attributes, configs, size, count))                                                                 \
    X(EGLSurface, CreateWindowSurface,                                                                             \
      (EGLDisplay display, EGLConfig config, EGLNativeWindowType window, const EGLint* attributes),                \
      (display, config, window, attributes))                                                                       \
    X(EGLBoolean, DestroySurface, (EGLDisplay display, EGLSurface surface), (display, surface))                    \
    X(EGLBoolean, BindAPI, (EGLenum api), (api))                                                                   \
    X(EGLContext, CreateContext,                                                                                   \
      (EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes),                          \
      (display, config, share, attributes))                                                                        \
    X(EGLBoolean, DestroyContext, (EGLDisplay display, EGLContext context), (display, context))                    \
    X(EGLBoolean, MakeCurrent, (EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context),         \
      (display, draw, read, context))                                                                              \
    X(EGLint, GetError, (), ())                                                                                    \
    X(EGLBoolean, SwapBuffers, (EGLDisplay display, EGLSurface surface), (display, surface))                       \
    X(EGLBoolean, SwapInterval, (EGLDisplay display, EGLint interval), (display, interval))                        \
    X(EGLBoolean, ReleaseThread, (), ())

// Each list entry becomes one pointer with the exact signature of its EGL function: the Terminate
// entry expands to EGLBoolean (*Terminate)(EGLDisplay display) = nullptr. A newly made table can't
// be called through until it is loaded or given pointers by hand.
struct EGLFunctions {
#define GLR_EGL_MEMBER(ret, name, params, args) ret (*name) params = nullptr;
    GLR_EGL_FUNCTIONS(GLR_EGL_MEMBER)
#undef GLR_EGL_MEMBER
};

// The driver's functions unless a test put others in.
extern EGLFunctions gEGL;

// Overwrites every entry, including those a test replaced, so calling it on gEGL brings the
// driver's functions back. The addresses come from linking, which means each listed name must
// exist in the EGL library the program links with.
void LoadDriverEGLFunctions(EGLFunctions& table);
