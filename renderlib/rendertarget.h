#pragma once
// The records of off-screen drawing: a render target (a framebuffer with a colour texture and
// optional depth and stencil render buffers, attached when it is first bound) and a render buffer
// (the device's depth or stencil storage). Device ids of -1 mean none.
#include <cstdint>

#include "util/resourcemanager.h"

class Renderer;

class RenderTarget {
public:
    RenderTarget(Renderer* renderer, ResourceHandle texture, ResourceHandle depth, ResourceHandle stencil)
        : mTexture(texture), mDepthBuffer(depth), mStencilBuffer(stencil), mRenderer(renderer) {}
    // Deletes the framebuffer.
    virtual ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Makes the framebuffer (render thread).
    bool Initialize();

    uint32_t mFramebuffer = 0;
    int32_t mAttachedTexture = -1;
    int32_t mAttachedDepth = -1;
    int32_t mAttachedStencil = -1;
    ResourceHandle mTexture;
    ResourceHandle mDepthBuffer;
    ResourceHandle mStencilBuffer;

private:
    Renderer* mRenderer;
};

// Flag bits of a render buffer's storage.
enum RenderBufferFlags : uint32_t { RENDER_BUFFER_DEPTH = 1, RENDER_BUFFER_STENCIL = 2 };

class RenderBuffer {
public:
    RenderBuffer(Renderer* renderer, uint32_t flags, uint32_t width, uint32_t height)
        : mFlags(flags), mWidth(width), mHeight(height), mRenderer(renderer) {}
    // Deletes the device's renderbuffer unless none was made (or it was deleted already).
    ~RenderBuffer();
    RenderBuffer(const RenderBuffer&) = delete;
    RenderBuffer& operator=(const RenderBuffer&) = delete;

    int32_t mDeviceId = -1;
    uint32_t mFlags;
    uint32_t mWidth;
    uint32_t mHeight;

private:
    Renderer* mRenderer;
};
