// The ocean renderer's passes: the blend of the secondary colours, the combined ocean texture from
// the ground quad, the minimap ocean and the ocean meshes of the ground renderer.
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "game/level/oceanrenderer.h"
#include "maplib/tilegrid.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "util/hashedstring.h"

namespace {

// The member order matches AddOceanDescription with UV: three position floats, then two texture
// floats, 20 bytes in all. MakePasses passes this size as the stride of the blend quad, so the
// struct and that description must change together.
struct OceanQuadVertex {
    float x, y, z, u, v;
};

// The returned handle is owned by the caller, and ReleasePasses gives it back. Without a
// description manager the result is an invalid handle, which ReleasePasses skips.
ResourceHandle AddOceanDescription(Renderer& renderer, bool withUV) {
    VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager();
    if (!layouts) return INVALID_RESOURCE_HANDLE;
    auto* layout = new HWVertexDescription({{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}});
    if (withUV) layout->AddElement(VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2);
    return layouts->Add(layout);
}

ResourceHandle LoadOceanEffect(Renderer& renderer, const char* name) {
    EffectManager* effects = renderer.GetEffectManager();
    return effects ? effects->Load(name, true, false) : INVALID_RESOURCE_HANDLE;
}

// One filter value serves both minification and magnification. An invalid texture still goes to
// SetTexture, so each pass states what its stage holds instead of relying on what an earlier pass
// bound.
void BindOceanStage(Renderer& renderer, int stage, ResourceHandle texture, TextureFilter filter, MipFilter mips,
           TextureAddressMode address) {
    renderer.SetTexture(stage, texture);
    // A stage left empty (the minimap's paper before anything loaded it) has no sampler to set.
    if (texture == INVALID_RESOURCE_HANDLE) return;
    renderer.SetTextureFilter(stage, filter, filter, mips);
    renderer.SetTextureAddressMode(stage, address);
}

}  // namespace

// Builds the targets, quads, effects and noise texture once; further calls return at once until
// ReleasePasses clears mPassesMade. The flag is set before anything loads, so an effect that fails
// to load is not tried again on the next call.
void OceanRenderer::MakePasses(const TileGrid& grid) {
    if (!mRenderer || mPassesMade) return;
    Renderer& renderer = *mRenderer;
    mPassesMade = true;
    // The blend pass: a clip-space quad over the per-tile texture.
    static constexpr OceanQuadVertex kClipQuad[6] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1},
                                           {-1, -1, 0, 0, 0}, {1, 1, 0, 1, 1},  {-1, 1, 0, 0, 1}};
    // The blended target has one texel per tile: a grid of 256 x 128 tiles gives a 256 x 128
    // target, whatever the window size.
    mBlended.Create(renderer, static_cast<uint32_t>(grid.Width()), static_cast<uint32_t>(grid.Height()),
                    kBlendedTextureName);
    mBlendDescription = AddOceanDescription(renderer, true);
    mBlendBuffer = renderer.CreateVertexBuffer(BufferUsage::Stream, 6, sizeof(OceanQuadVertex), kClipQuad);
    mBlendEffect = LoadOceanEffect(renderer, kBlendEffect);
    // The combined pass: the map plus 32 units on every side, on the ground.
    const float a = (4.0f * static_cast<float>(grid.Width()) + 64.0f) * 0.5f;
    // With 128 tiles along the height, b = (4 * 128 + 64) / 2 = 288, so z runs from -288 to 288:
    // 256 units of map on each side of the origin plus the margin of 32.
    const float b = (4.0f * static_cast<float>(grid.Height()) + 64.0f) * 0.5f;
    // Two triangles in the y = 0 plane share the diagonal from (-a, -b) to (a, b), with the same
    // winding. They carry positions only, which is why the description below is made without UV.
    const float ground[6][3] = {{-a, 0, -b}, {a, 0, -b}, {a, 0, b}, {-a, 0, -b}, {a, 0, b}, {-a, 0, b}};
    mGroundDescription = AddOceanDescription(renderer, false);
    mGroundBuffer = renderer.CreateVertexBuffer(BufferUsage::Static, 6, sizeof(ground[0]), ground);
    mOceanEffect = LoadOceanEffect(renderer, kOceanEffect);
    mCombinedEffect = LoadOceanEffect(renderer, kCombinedEffect);
    mMinimapEffect = LoadOceanEffect(renderer, kMinimapEffect);
    if (TextureManager* textures = renderer.GetTextureManager()) mNoiseTexture = textures->LoadTexture(kNoiseTexture);
    // The target is made here as well as on a resize, so the first combined pass has one even if
    // the window size never changes.
    RemakeCombinedTarget(renderer);
}

// Gives back what MakePasses acquired. Clearing mPassesMade at the end makes a second call return
// early, turns RenderTextures into a no-op and lets MakePasses build everything again.
void OceanRenderer::ReleasePasses() {
    if (!mRenderer || !mPassesMade) return;
    Renderer& renderer = *mRenderer;
    mBlended.Release(renderer);
    mCombined.Release(renderer);
    renderer.ReleaseVertexBuffer(mBlendBuffer);
    renderer.ReleaseVertexBuffer(mGroundBuffer);
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager())
        for (ResourceHandle layout : {mBlendDescription, mGroundDescription})
            if (layout != INVALID_RESOURCE_HANDLE) layouts->Release(layout);
    if (EffectManager* effects = renderer.GetEffectManager())
        for (ResourceHandle effect : {mBlendEffect, mOceanEffect, mCombinedEffect, mMinimapEffect})
            if (effect != INVALID_RESOURCE_HANDLE) effects->Release(effect);
    if (TextureManager* textures = renderer.GetTextureManager())
        if (mNoiseTexture != INVALID_RESOURCE_HANDLE) textures->ReleaseTexture(mNoiseTexture);
    mPassesMade = false;
}

void OceanRenderer::RemakeCombinedTarget(Renderer& renderer) {
    int width = 0, height = 0;
    CombinedSize(renderer.mWindowWidth, renderer.mWindowHeight, width, height);
    // Negative sizes are raised to 0 before the cast, because -1 converted to uint32_t would
    // become 4294967295.
    mCombined.Create(renderer, static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)),
                     kCombinedTextureName);
}

// Pushes the shared ocean constants, which stay in force until PopShaderConstants is called with
// the same withLayers value. The waterfall renderer uses this pair too, so its shader gets the
// same layer motion as the ocean.
void OceanRenderer::SetNoiseUniforms(Renderer& renderer, bool withLayers) const {
    float noise[MAX_NOISE_PARAMETERS][4], transform[4], blend[4];
    {
        // The three settings are copied under one lock, so they belong to the same moment, and the
        // lock is already free when the renderer is called.
        std::lock_guard lock(mSettingsLock);
        std::memcpy(noise, mNoise, sizeof noise);
        std::memcpy(transform, mTextureTransform, sizeof transform);
        std::memcpy(blend, mBlendParameters, sizeof blend);
    }
    if (withLayers) {
        const auto* game = dynamic_cast<const GameRenderer*>(&renderer);
        // The time is available from a GameRenderer only; with another renderer t stays 0 and the
        // layers stand still.
        const float t = game ? game->GetTime() : 0.0f;
        for (int k = 0; k < MAX_NOISE_PARAMETERS; ++k) {
            // Entry 0 is a direction in degrees and entry 1 a speed. For 90 degrees, speed 2 and t
            // = 3 the offset is about (0, 6). It is worked out from the total time and not
            // accumulated, so changing the speed from 2 to 3 at t = 10 moves the offset from 20 to
            // 30 units at once.
            const float angle = noise[k][0] * std::numbers::pi_v<float> / 180.0f;
            const float layer[4] = {std::cos(angle) * noise[k][1] * t, std::sin(angle) * noise[k][1] * t, noise[k][2],
                                    noise[k][3]};
            renderer.PushShaderConstant(kNoiseLayerConstants[k], 4, layer);
        }
    }
    renderer.PushShaderConstant(kTextureTransformConstant, 4, transform);
    renderer.PushShaderConstant(kBlendParametersConstant, 4, blend);
}

// Pops in the reverse order of SetNoiseUniforms. A different withLayers value here would leave
// layer constants pushed or pop ones that were not pushed.
void OceanRenderer::PopShaderConstants(Renderer& renderer, bool withLayers) const {
    renderer.PopShaderConstant(kBlendParametersConstant);
    renderer.PopShaderConstant(kTextureTransformConstant);
    if (withLayers)
        for (int k = MAX_NOISE_PARAMETERS - 1; k >= 0; --k) renderer.PopShaderConstant(kNoiseLayerConstants[k]);
}

// Refreshes the off-screen textures in dependency order: the combined pass samples the blended
// texture, so a due blend pass must run first. The blend pass runs only after a change, while the
// combined pass runs on each call because its noise moves with time.
void OceanRenderer::RenderTextures(Renderer& renderer) {
    if (!mPassesMade) return;
    // The exchange reads and clears the flag in one step, so a resize reported after it stays
    // marked for the next call.
    if (mResized.exchange(false)) RemakeCombinedTarget(renderer);
    // Taken before the pass: a change made meanwhile marks the next frame's.
    if (mBlendDirty.exchange(false)) BlendPass(renderer);
    SetNoiseUniforms(renderer, true);
    CombinedPass(renderer);
    PopShaderConstants(renderer, true);
}

// Draws the textures of builders 1 and 2 into the per-tile target. The clear colour is
// renderer-wide state, so it is saved first and put back after the target is unbound; otherwise
// later passes would inherit the zero.
void OceanRenderer::BlendPass(Renderer& renderer) {
    const uint32_t clear = renderer.GetRenderState().mClearColour;
    renderer.SetClearColour(0);
    renderer.SetBlendMode(BlendMode::Additive);
    renderer.BindRenderTarget(mBlended.GetTarget(), 1);
    renderer.SetVertexBuffer(mBlendBuffer);
    renderer.SetVertexDescription(mBlendDescription);
    // A builder slot may be empty; its stage then gets an invalid handle and BindOceanStage leaves
    // the sampler alone.
    const ResourceHandle one = mBuilders[1] ? mBuilders[1]->GetTexture() : INVALID_RESOURCE_HANDLE;
    const ResourceHandle two = mBuilders[2] ? mBuilders[2]->GetTexture() : INVALID_RESOURCE_HANDLE;
    BindOceanStage(renderer, 0, one, TextureFilter::Nearest, MipFilter::None, TextureAddressMode::ClampToEdge);
    BindOceanStage(renderer, 1, two, TextureFilter::Nearest, MipFilter::None, TextureAddressMode::ClampToEdge);
    float amount[4];
    {
        // Only the copy is made under the lock, so a thread changing the settings does not wait
        // for the draw.
        std::lock_guard lock(mSettingsLock);
        std::memcpy(amount, mBlendAmount, sizeof amount);
    }
    renderer.PushShaderConstant(kBlendAmountConstant, 4, amount);
    renderer.SetEffect(mBlendEffect);
    renderer.Draw(0, PrimitiveType::TriangleList);
    renderer.PopShaderConstant(kBlendAmountConstant);
    renderer.UnbindRenderTarget();
    renderer.SetClearColour(clear);
}

// Expects the noise constants to be pushed already, which RenderTextures does around this call. It
// changes and restores the clear colour the same way as BlendPass.
void OceanRenderer::CombinedPass(Renderer& renderer) {
    const uint32_t clear = renderer.GetRenderState().mClearColour;
    renderer.SetClearColour(0);
    renderer.BindRenderTarget(mCombined.GetTarget(), 1);
    renderer.SetBlendMode(BlendMode::Additive);
    renderer.SetVertexBuffer(mGroundBuffer);
    renderer.SetVertexDescription(mGroundDescription);
    // Linear filtering interpolates between the one-texel-per-tile colours, so neighbouring tiles
    // fade into each other here, whereas BlendPass samples its inputs with Nearest.
    BindOceanStage(renderer, 0, mBlended.GetTexture(), TextureFilter::Linear, MipFilter::None, TextureAddressMode::ClampToEdge);
    // Repeat makes the noise tile: a coordinate of 1.25 reads the same place as 0.25, where
    // clamping would read the edge texel.
    BindOceanStage(renderer, 1, mNoiseTexture, TextureFilter::Linear, MipFilter::Linear, TextureAddressMode::Repeat);
    const ResourceHandle primary = mBuilders[0] ? mBuilders[0]->GetTexture() : INVALID_RESOURCE_HANDLE;
    BindOceanStage(renderer, 2, primary, TextureFilter::Linear, MipFilter::None, TextureAddressMode::ClampToEdge);
    renderer.SetEffect(mCombinedEffect);
    renderer.Draw(0, PrimitiveType::TriangleList);
    renderer.UnbindRenderTarget();
    renderer.SetClearColour(clear);
}

// Reuses the ground quad of the combined pass but binds no render target and sets no blend mode,
// so both come from the caller. The edge constants are nested inside the noise constants and must
// be popped before them.
void OceanRenderer::RenderMinimapOcean(Renderer& renderer) {
    SetNoiseUniforms(renderer, true);
    float edges[kMinimapEdgeVectors][4];
    {
        std::lock_guard lock(mSettingsLock);
        std::memcpy(edges, mMinimapEdge, sizeof edges);
    }
    for (int i = 0; i < kMinimapEdgeVectors; ++i) renderer.PushShaderConstant(kMinimapEdgeConstants[i], 4, edges[i]);
    renderer.SetVertexBuffer(mGroundBuffer);
    renderer.SetVertexDescription(mGroundDescription);
    const ResourceHandle colour = mBuilders[3] ? mBuilders[3]->GetTexture() : INVALID_RESOURCE_HANDLE;
    const ResourceHandle mask = mBuilders[4] ? mBuilders[4]->GetTexture() : INVALID_RESOURCE_HANDLE;
    BindOceanStage(renderer, 0, colour, TextureFilter::Linear, MipFilter::None, TextureAddressMode::ClampToEdge);
    BindOceanStage(renderer, 1, mask, TextureFilter::Linear, MipFilter::None, TextureAddressMode::ClampToEdge);
    TextureManager* textures = renderer.GetTextureManager();
    // The paper texture is only looked up by its name hash and not loaded, so this class holds no
    // reference to it and ReleasePasses has nothing to give back.
    const ResourceHandle paper = textures ? textures->FindHandle(HashStringNoCase(kPaperTexture)) : INVALID_RESOURCE_HANDLE;
    BindOceanStage(renderer, 2, paper, TextureFilter::Linear, MipFilter::None, TextureAddressMode::Repeat);
    renderer.SetEffect(mMinimapEffect);
    renderer.Draw(0, PrimitiveType::TriangleList);
    for (int i = kMinimapEdgeVectors - 1; i >= 0; --i) renderer.PopShaderConstant(kMinimapEdgeConstants[i]);
    PopShaderConstants(renderer, true);
}

// Sets only stage 0 and the effect; the vertex buffer, vertex description and render states must
// already be set by the caller. The texture shows what the last CombinedPass drew, so
// RenderTextures has to run earlier in the frame.
void OceanRenderer::DrawOceanMesh(Renderer& renderer) {
    BindOceanStage(renderer, 0, mCombined.GetTexture(), TextureFilter::Linear, MipFilter::None, TextureAddressMode::ClampToEdge);
    renderer.SetEffect(mOceanEffect);
    renderer.Draw(0, PrimitiveType::TriangleList);
}
