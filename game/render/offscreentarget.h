#pragma once
// An off-screen target of the game's passes: a render-target texture (RGBA unless asked
// otherwise) named after its role and added to the texture manager, and a render target made on
// it without depth or stencil. Render thread.
#include <cstdint>

#include "renderlib/hwtexture.h"

#include "util/resourcemanager.h"

class Renderer;

class OffscreenTarget {
public:
    // Releases what it holds first. False (nothing held) when there is no texture manager or the
    // texture could not be initialised.
    bool Create(Renderer& renderer, uint32_t width, uint32_t height, const char* name,
                PixelFormat format = PixelFormat::RGBA);
    void Release(Renderer& renderer);

    ResourceHandle GetTexture() const { return mTexture; }
    ResourceHandle GetTarget() const { return mTarget; }

private:
    ResourceHandle mTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mTarget = INVALID_RESOURCE_HANDLE;
};
