#include "support/gl/egl_pbuffer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

// Mesa's driver libraries reach their thread-local storage through TLS descriptors, which the
// address sanitizer's runtime of this toolchain misreads when it intercepts __tls_get_addr: it
// records a bogus block for the thread, and the leak check at exit dies scanning it (whether it
// does depends on the program's layout). Without the interception only the dynamic TLS blocks of
// loaded libraries go unscanned. Options given in ASAN_OPTIONS still come after these.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace testsupport {

EGLPbuffer::EGLPbuffer(int width, int height) : mPrevious(gGL) {
    // One rasteriser thread is plenty for a few pixels and keeps the tests light.
    setenv("LP_NUM_THREADS", "0", 0);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getPlatformDisplay
                             ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        mError = "no surfaceless EGL display";
        return;
    }
    mDisplay = display;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_ES2_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_DEPTH_SIZE,
                                       24,
                                       EGL_STENCIL_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count == 0) {
        mError = "no RGBA8 config with depth and stencil";
        return;
    }
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    mSurface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    mContext = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (mSurface == EGL_NO_SURFACE || mContext == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, mSurface, mSurface, mContext)) {
        mError = "cannot make the pbuffer context current";
        return;
    }
    LoadDriverGLFunctions(gGL);
}

EGLPbuffer::~EGLPbuffer() {
    gGL = mPrevious;
    if (!mDisplay) return;
    eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (mContext) eglDestroyContext(mDisplay, mContext);
    if (mSurface) eglDestroySurface(mDisplay, mSurface);
    // The display stays initialised: terminating it unloads the driver, whose compiler keeps
    // allocations a leak check would then see without their owner.
}

EGLPbuffer::Pixel EGLPbuffer::Read(int x, int y) {
    GLubyte rgba[4] = {};
    gGL.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return Pixel{rgba[0], rgba[1], rgba[2], rgba[3]};
}

}  // namespace testsupport
