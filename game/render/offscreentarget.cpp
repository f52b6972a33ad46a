/*
 * Makes a texture and a render target on top of it as one pair, and gives them back in the
 * opposite order, since the target is built on the texture. Create starts with Release, so calling
 * it again, for example with a new size, replaces the pair.
 */
#include "game/render/offscreentarget.h"

#include <algorithm>

#include "renderlib/hwtexture.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"

bool OffscreenTarget::Create(Renderer& renderer, uint32_t width, uint32_t height, const char* name,
                             PixelFormat format) {
    Release(renderer);
    TextureManager* textures = renderer.GetTextureManager();
    if (!textures) return false;
    auto* texture = new HWTexture(&renderer, std::max(width, 1u), std::max(height, 1u), format, TextureType::D2, 0);
    texture->SetName(name);
    if (!renderer.InitializeTexture(texture, 0, nullptr, false)) {
        // The texture manager has not been given the texture yet, so a failed initialisation must
        // delete it here.
        delete texture;
        return false;
    }
    mTexture = textures->AddTexture(texture);
    mTarget = renderer.CreateRenderTarget(mTexture, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE);
    // On failure here the texture stays held until Release.
    return mTarget != INVALID_RESOURCE_HANDLE;
}

void OffscreenTarget::Release(Renderer& renderer) {
    if (mTarget != INVALID_RESOURCE_HANDLE) renderer.ReleaseRenderTarget(mTarget);
    if (mTexture != INVALID_RESOURCE_HANDLE)
        if (TextureManager* textures = renderer.GetTextureManager()) textures->ReleaseTexture(mTexture);
    mTarget = mTexture = INVALID_RESOURCE_HANDLE;
}
