#pragma once
// The scene node of one textured rectangle: a whole texture or one element of an atlas, tinted,
// with an effect, a blend mode and optional effect parameters. Image widgets and the Image
// component own one each. It is placed by its transform like any node, or follows its entity's
// world position on screen (screen-follow). It draws through the interface renderer's sprite
// batch in the normal pass only. The node holds no references on its texture, atlas or effect:
// its owner keeps them loaded.
#include <cstdint>
#include <vector>

#include "game/render/screenfollow.h"
#include "mathlib/matrix.h"
#include "mathlib/vector.h"
#include "renderlib/atlas.h"
#include "simlib/scenegraphnode.h"
#include "util/resourcemanager.h"

class GameRenderer;
class Simulation;

class ImageNode : public SceneGraphNode {
public:
    enum HAnchor : int { kHCentre = 0, kHLeft = 1, kHRight = 2 };
    enum VAnchor : int { kVCentre = 0, kVTop = 1, kVBottom = 2 };

    // The renderer and camera come from the simulation's game (none: nothing resolves, the
    // default camera).
    ImageNode(Simulation* sim, const HashedString& name);

    bool IsTransparent() const override { return true; }
    // A job from the frame's scratch memory (none when it is full).
    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;
    void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                bool destroyAfter) override;

    // Size from the texture; a texture the manager lacks is reported and the size stays.
    void SetTextureHandle(ResourceHandle handle);
    // The atlas element's texture and its size in texels; the caller has checked that the atlas
    // is loaded and holds the element.
    void SetTexture(const HashedString& atlas, const HashedString& element);
    // An effect not loaded is logged and reported; the node then has none.
    void SetEffect(const char* name);

    void SetSize(float width, float height) {
        mSize[0] = width;
        mSize[1] = height;
    }
    void SetUVScale(float u, float v) { mUVScale = Vector3(u, v, 1.0f); }
    void SetEffectParams(const float params[4], bool enabled);
    void SetEffectParams2(const float params[4], bool enabled);

    ResourceHandle GetTextureHandle() const { return mTextureHandle; }
    ResourceHandle GetAtlasHandle() const { return mAtlasHandle; }
    const Atlas::Element* GetAtlasElement() const { return mAtlasElement; }
    ResourceHandle GetEffectHandle() const { return mEffectHandle; }
    float GetWidth() const { return mSize[0]; }
    float GetHeight() const { return mSize[1]; }
    GameRenderer* GetRenderer() const { return mRenderer; }

    int mBlendMode = 3;
    int mUVMode = 1;
    int mHAnchor = kHCentre;
    int mVAnchor = kVCentre;
    uint32_t mTint = 0xFFFFFFFFu;
    Vector3 mUVScale{1.0f, 1.0f, 1.0f};
    Vector3 mUIOffset;
    float mAlphaRange[2] = {0.0f, 1.0f};
    float mEffectParams[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float mEffectParams2[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool mEffectParamsEnabled = false;
    bool mEffectParams2Enabled = false;
    bool mScreenFollow = false;
    Vector3 mWorldOffset;

private:
    friend class ImageRenderJob;

    Simulation* mSim;
    GameRenderer* mRenderer;
    ResourceHandle mTextureHandle = INVALID_RESOURCE_HANDLE;
    ResourceHandle mAtlasHandle = INVALID_RESOURCE_HANDLE;
    const Atlas::Element* mAtlasElement = nullptr;
    ResourceHandle mEffectHandle = INVALID_RESOURCE_HANDLE;
    float mSize[2] = {0.0f, 0.0f};
};

// The node's state as the render thread draws it.
class ImageRenderJob : public RenderJob {
public:
    ImageRenderJob(ImageNode& node, const Matrix4& world);
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

    // The quad's transform, before any re-basing into the renderer's current matrices.
    Matrix4 QuadMatrix() const;
    // (u1, v1, u2, v2) after the UV scale.
    void UVRect(float out[4]) const;

    Matrix4 mWorld;
    ScreenCamera mCamera;
    ResourceHandle mTexture, mAtlas, mEffect;
    float mElementUV[4];
    int mBlendMode, mUVMode, mHAnchor, mVAnchor;
    uint32_t mTint;
    Vector3 mUVScale, mUIOffset, mWorldOffset;
    float mAlphaRange[2];
    float mEffectParams[4], mEffectParams2[4];
    bool mEffectParamsEnabled, mEffectParams2Enabled, mScreenFollow;
    float mWidth, mHeight;
};

// The game renderer behind a simulation's render service, or null.
GameRenderer* GameRendererOf(const Simulation* sim);
