#pragma once
// The animation manager's share of the renderer's textures: the erosion and hologram textures
// that animated builds sample, chosen by texture name.
#include "simlib/animationservice.h"
#include "util/resourcemanager.h"

class TextureManager;

class AnimManager : public AnimationService {
public:
    explicit AnimManager(TextureManager* textures) : mTextures(textures) {}

    // The loaded texture whose name hash matches; an unknown name stores the invalid handle
    // and reports it.
    void SetErosionTexture(const char* name) override;
    void SetHoloTexture(const char* name) override;
    ResourceHandle GetErosionTexture() const { return mErosionTexture; }
    ResourceHandle GetHoloTexture() const { return mHoloTexture; }

private:
    ResourceHandle FindTexture(const char* name) const;

    TextureManager* mTextures;
    ResourceHandle mErosionTexture = INVALID_RESOURCE_HANDLE;
    ResourceHandle mHoloTexture = INVALID_RESOURCE_HANDLE;
};
