#pragma once
// An off-screen OpenGL ES 2 context for pixel tests: Mesa's surfaceless EGL platform (llvmpipe,
// no display) with a pbuffer surface, made current on the calling thread, and the device's GL
// function table filled from the driver. The table is put back when the context goes.
#include <string>

#include "renderlib/OpenGL/glfunctions.h"

namespace testsupport {

class EGLPbuffer {
public:
    EGLPbuffer(int width, int height);
    ~EGLPbuffer();
    EGLPbuffer(const EGLPbuffer&) = delete;
    EGLPbuffer& operator=(const EGLPbuffer&) = delete;

    // Empty when the context is current; otherwise what failed.
    const std::string& Error() const { return mError; }

    // RGBA of one pixel of the bound framebuffer (0, 0 is the bottom left).
    struct Pixel {
        int r, g, b, a;
    };
    static Pixel Read(int x, int y);

private:
    void* mDisplay = nullptr;
    void* mSurface = nullptr;
    void* mContext = nullptr;
    GLFunctions mPrevious;
    std::string mError;
};

}  // namespace testsupport
