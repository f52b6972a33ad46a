/*
 * Acquires the resources for drawing interface quads in the constructor and gives them back in the
 * destructor, with plain handle access in between. The effects are loaded before the sprite batch,
 * which is built with the first of them. Either manager may be absent, and its handles then stay
 * invalid. The renderer is held by reference and called again on destruction, so it must outlive
 * this object.
 */
#include "renderlib/uirenderer.h"

#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"

namespace {

// Indexed by UIRenderer::Effect, so the order must follow that enum.
constexpr const char* kEffectFiles[UIRenderer::kNumEffects] = {"shaders/ui.qsh", "shaders/ui_yuv.qsh",
                                                                "shaders/ui_anim.qsh", "shaders/ui_anim_holo.qsh"};

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr SpriteBatch::Vertex kUnitQuad[6] = {
    {-0.5f, -0.5f, 0.0f, 0.0f, 0.0f, kOpaqueWhite}, {0.5f, -0.5f, 0.0f, 1.0f, 0.0f, kOpaqueWhite},
    {0.5f, 0.5f, 0.0f, 1.0f, 1.0f, kOpaqueWhite},   {-0.5f, -0.5f, 0.0f, 0.0f, 0.0f, kOpaqueWhite},
    {0.5f, 0.5f, 0.0f, 1.0f, 1.0f, kOpaqueWhite},   {-0.5f, 0.5f, 0.0f, 0.0f, 1.0f, kOpaqueWhite}};

}  // namespace

UIRenderer::UIRenderer(Renderer& renderer) : mRenderer(renderer) {
    // The array has no initializer of its own; without this, a missing effect manager would leave
    // the handles indeterminate.
    mEffects.fill(INVALID_RESOURCE_HANDLE);
    // The elements must match SpriteBatch::Vertex in order and size, since the unit quad is stored
    // in that format.
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager())
        mVertexDescription =
            layouts->Add(new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3},
                                                  {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2},
                                                  {VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4}}));
    if (EffectManager* effects = renderer.GetEffectManager())
        for (int i = 0; i < kNumEffects; ++i) mEffects[i] = effects->Load(kEffectFiles[i], true, false);
    mUnitQuad = renderer.CreateVertexBuffer(BufferUsage::Stream, 6, sizeof(SpriteBatch::Vertex), kUnitQuad);
    mSpriteBatch = std::make_unique<SpriteBatch>(renderer, mEffects[kEffectUI]);
}

UIRenderer::~UIRenderer() {
    if (VertexDescriptionManager* layouts = mRenderer.GetVertexDescriptionManager())
        layouts->Release(mVertexDescription);
    if (EffectManager* effects = mRenderer.GetEffectManager())
        for (ResourceHandle effect : mEffects) effects->Release(effect);
    mRenderer.ReleaseVertexBuffer(mUnitQuad);
    mSpriteBatch.reset();
}
