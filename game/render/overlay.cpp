/*
 * Plays two lists of frame textures as flip-books on a shared unit-quad shape. Overlay loads one
 * list for the full-view sprite and one that its four corner sprites share, then hands each sprite
 * a reference to its list and the handle of a single effect. Update stores a time in every sprite,
 * and Draw turns that time into a frame index and issues one quad per sprite. Sprites own none of
 * these resources, so the lists and the effect must outlive their last draw.
 */
#include "game/render/overlay.h"

#include <cmath>
#include <cstdio>

#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "util/hashedstring.h"

namespace {

struct QuadVertex {
    float x, y, z, u, v;
};
// Two triangles sharing the diagonal from (-0.5, -0.5) to (0.5, 0.5); u and v are x and y plus
// 0.5.
constexpr QuadVertex kUnitQuad[6] = {{-0.5f, -0.5f, 0, 0, 0}, {0.5f, -0.5f, 0, 1, 0}, {0.5f, 0.5f, 0, 1, 1},
                                     {-0.5f, -0.5f, 0, 0, 0}, {0.5f, 0.5f, 0, 1, 1},  {-0.5f, 0.5f, 0, 0, 1}};
constexpr uint32_t kSpriteParams = HashStringNoCase("sprite_params");

// Offsets and scales of the four corner sprites: mirrored copies of one another.
constexpr float kCorners[4][4] = {
    {0.195f, -0.5f, 3.0f, 3.0f},
    {0.195f, 0.5f, 3.0f, -3.0f},
    {-0.195f, -0.5f, -3.0f, 3.0f},
    {-0.195f, 0.5f, -3.0f, -3.0f},
};

// File numbers start at 1, so frame index 0 shows file 0001. A frame is added even when there is
// no texture manager, which keeps the list at count entries and the cycle at its full length.
void LoadFrames(GameRenderer& renderer, OverlayFrames& frames, const char* pattern, int count) {
    TextureManager* textures = renderer.GetTextureManager();
    for (int i = 1; i <= count; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, pattern, i);
        frames.AddFrame(textures ? textures->Load(name, true, false, nullptr) : INVALID_RESOURCE_HANDLE);
    }
}

}  // namespace

OverlayFrames::OverlayFrames(GameRenderer& renderer) : mRenderer(renderer) {
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager()) {
        // Must match QuadVertex: three position floats, then two texture coordinates.
        mVertexDescription = layouts->Add(new HWVertexDescription(
            {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}}));
    }
    mVertexBuffer = renderer.CreateVertexBuffer(BufferUsage::Stream, 6, sizeof(QuadVertex), kUnitQuad);
}

OverlayFrames::~OverlayFrames() {
    if (VertexDescriptionManager* layouts = mRenderer.GetVertexDescriptionManager())
        if (mVertexDescription != INVALID_RESOURCE_HANDLE) layouts->Release(mVertexDescription);
    mRenderer.ReleaseVertexBuffer(mVertexBuffer);
    if (TextureManager* textures = mRenderer.GetTextureManager())
        for (ResourceHandle frame : mFrames)
            if (frame != INVALID_RESOURCE_HANDLE) textures->ReleaseTexture(frame);
}

// With speed 1 and time 2 s the product is 60, which in a list of 43 frames gives index 60 % 43 =
// 17. The negated comparison below also sends NaN to frame 0.
size_t OverlaySprite::GetFrameIndex() const {
    const size_t count = mFrames.GetFrames().size();
    if (count == 0) return 0;
    const float frame = std::trunc(mSpeed * kFramesPerSecond * mTime);
    // Time is never negative; a negative or runaway product still picks a frame of the list.
    if (!(frame >= 0.0f) || frame >= 4294967296.0f) return 0;
    return static_cast<size_t>(static_cast<uint64_t>(frame) % count);
}

void OverlaySprite::Draw() {
    mRenderer.SetVertexBuffer(mFrames.GetVertexBuffer());
    mRenderer.SetVertexDescription(mFrames.GetVertexDescription());
    ShaderConstantSet* constants = mRenderer.GetShaderConstants();
    const int index = constants ? constants->FindIndex(kSpriteParams) : -1;
    const float params[4] = {mScaleX, mScaleY, mOffsetX, mOffsetY};
    // Mode 1 (never push) without a constant set: nothing to pop either.
    ScopedShaderConstant spriteParams(mRenderer, index >= 0 ? 0 : 1, index, 4, params);
    mRenderer.SetEffect(mEffect);
    // GetFrameIndex returns 0 for an empty list too, so the list is checked before it is indexed.
    if (!mFrames.GetFrames().empty()) mRenderer.SetTexture(0, mFrames.GetFrames()[GetFrameIndex()]);
    // The draw has to come before the function ends, because spriteParams lasts only for this
    // scope.
    mRenderer.Draw(0, PrimitiveType::TriangleList);
}

Overlay::Overlay(GameRenderer& renderer) : mRenderer(renderer) {
    if (EffectManager* effects = renderer.GetEffectManager()) mEffect = effects->Load(kEffectFile, true, false);
    mOverFrames = std::make_unique<OverlayFrames>(renderer);
    LoadFrames(renderer, *mOverFrames, "images/haze_over_haze_over%04d.tex", kOverFrames);
    mCornerFrames = std::make_unique<OverlayFrames>(renderer);
    LoadFrames(renderer, *mCornerFrames, "images/haze_corner_haze_corner%04d.tex", kCornerFrames);
    mOverSprite = std::make_unique<OverlaySprite>(renderer, *mOverFrames, mEffect);
    mOverSprite->SetScale(3.0f, 3.0f);
    for (size_t i = 0; i < mCornerSprites.size(); ++i) {
        mCornerSprites[i] = std::make_unique<OverlaySprite>(renderer, *mCornerFrames, mEffect);
        // A kCorners row holds the offset first and the scale second, the reverse of the order in
        // sprite_params.
        mCornerSprites[i]->SetOffset(kCorners[i][0], kCorners[i][1]);
        mCornerSprites[i]->SetScale(kCorners[i][2], kCorners[i][3]);
    }
}

Overlay::~Overlay() {
    if (EffectManager* effects = mRenderer.GetEffectManager())
        if (mEffect != INVALID_RESOURCE_HANDLE) effects->Release(mEffect);
    // Sprites go before the frame lists they refer to.
    for (auto& corner : mCornerSprites) corner.reset();
    mCornerFrames.reset();
    mOverSprite.reset();
    mOverFrames.reset();
}

// The argument is an absolute time that replaces the old one, not a step to add.
void Overlay::Update(float seconds) {
    mOverSprite->SetTime(seconds);
    for (auto& corner : mCornerSprites) corner->SetTime(seconds);
    mTime = seconds;
}

void Overlay::Draw() {
    for (auto& corner : mCornerSprites) corner->Draw();
    mOverSprite->Draw();
}
