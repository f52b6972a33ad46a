#pragma once
// What image nodes draw interface quads with: the interface vertex layout, the four interface
// effects (plain, YUV movie planes, animated figures and their hologram form), a unit quad and
// the sprite batch. The game renderer makes one; it gives its resources back in the order it
// took them.
#include <array>
#include <memory>

#include "renderlib/spritebatch.h"
#include "util/resourcemanager.h"

class Renderer;

class UIRenderer {
public:
    enum Effect : int { kEffectUI = 0, kEffectYUV = 1, kEffectAnim = 2, kEffectAnimHolo = 3, kNumEffects = 4 };

    explicit UIRenderer(Renderer& renderer);
    virtual ~UIRenderer();
    UIRenderer(const UIRenderer&) = delete;
    UIRenderer& operator=(const UIRenderer&) = delete;

    ResourceHandle GetVertexDescription() const { return mVertexDescription; }
    ResourceHandle GetEffect(Effect which) const { return mEffects[which]; }
    ResourceHandle GetUnitQuad() const { return mUnitQuad; }
    SpriteBatch* GetSpriteBatch() const { return mSpriteBatch.get(); }

private:
    Renderer& mRenderer;
    ResourceHandle mVertexDescription = INVALID_RESOURCE_HANDLE;
    std::array<ResourceHandle, kNumEffects> mEffects;
    ResourceHandle mUnitQuad = INVALID_RESOURCE_HANDLE;
    std::unique_ptr<SpriteBatch> mSpriteBatch;
};
