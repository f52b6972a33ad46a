#pragma once
// AtlasManager: the game's texture atlases by handle, loaded by file name (a data path). Its
// textures come from the renderer's texture manager; without a renderer atlases load their
// elements alone.
#include <cstdint>

#include "renderlib/atlas.h"
#include "util/resourcemanager.h"

class Renderer;
class TextureManager;

class AtlasManager : public ResourceManager<Atlas> {
public:
    // The game object's manager, on its renderer (null without one).
    explicit AtlasManager(Renderer* renderer = nullptr) : mRenderer(renderer) { SetManagerName("Atlas"); }
    Renderer* GetRenderer() const { return mRenderer; }
    // Null without a renderer or before its managers exist.
    TextureManager* GetTextureManager() const;

    // Whether the atlas with that name hash holds the element; an atlas not loaded is reported.
    bool AtlasContains(uint32_t atlasHash, uint32_t elementHash);

protected:
    // option: defer the texture to its first use.
    Atlas* DoLoad(const char* name, bool deferTexture, bool report) override;
    void DoUnload(ResourceHandle handle) override;

private:
    Renderer* mRenderer;
};
