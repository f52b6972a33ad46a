/*
 * Turns a textured rectangle in the scene into a quad in the interface renderer's sprite batch.
 * The setters resolve texture, atlas element and effect to handles and derive the size;
 * CacheRenderJob then copies that state into a job in frame scratch memory, and Render executes
 * the job later. From that point the drawing works on the job's copies, so changes to the node
 * show up only in the next job. A missing renderer or manager makes the lookups yield invalid
 * handles.
 */
#include "game/render/imagenode.h"

#include <new>

#include "gamelib/framescratch.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

// The cast gives null for a render service of another kind, so callers need one null test for both
// that case and a missing simulation.
GameRenderer* GameRendererOf(const Simulation* sim) {
    return sim ? dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService()) : nullptr;
}

ImageNode::ImageNode(Simulation* sim, const HashedString& name)
    : SceneGraphNode(sim ? sim->GetScene() : nullptr, name), mSim(sim), mRenderer(GameRendererOf(sim)) {
    if (mRenderer && mRenderer->GetUIRenderer()) mEffectHandle = mRenderer->GetUIRenderer()->GetEffect(UIRenderer::kEffectUI);
}

// The handle is stored before the lookup, so after a failed lookup the node has the new handle
// with its previous size.
void ImageNode::SetTextureHandle(ResourceHandle handle) {
    mTextureHandle = handle;
    TextureManager* textures = mRenderer ? mRenderer->GetTextureManager() : nullptr;
    HWTexture* tex = textures && handle != INVALID_RESOURCE_HANDLE ? textures->GetTexture(handle) : nullptr;
    ORVU_ASSERT_TEXT(tex != nullptr, "tex != NULL");
    if (!tex) return;
    SetSize(static_cast<float>(tex->Width()), static_cast<float>(tex->Height()));
}

// Resolves in a chain, atlas first, then its texture and element, each step falling to an invalid
// handle or null when the one before failed. The element is kept as a pointer into the atlas, so
// it is valid only while that atlas stays loaded.
void ImageNode::SetTexture(const HashedString& atlasName, const HashedString& element) {
    AtlasManager* atlases = mRenderer ? mRenderer->GetAtlasManager() : nullptr;
    TextureManager* textures = mRenderer ? mRenderer->GetTextureManager() : nullptr;
    mAtlasHandle = atlases ? atlases->FindHandle(atlasName.GetHash()) : INVALID_RESOURCE_HANDLE;
    Atlas* atlas = atlases && mAtlasHandle != INVALID_RESOURCE_HANDLE ? atlases->GetResource(mAtlasHandle) : nullptr;
    mTextureHandle = atlas ? atlas->GetTextureHandle(textures) : INVALID_RESOURCE_HANDLE;
    mAtlasElement = atlas ? atlas->FindElement(element.GetHash()) : nullptr;
    ORVU_ASSERT_TEXT(mAtlasElement != nullptr, "mAtlasRegion != NULL");
    ORVU_ASSERT_TEXT(mTextureHandle != INVALID_RESOURCE_HANDLE, "mTextureHandle != INVALID_RESOURCE_HANDLE");
    HWTexture* tex = textures && mTextureHandle != INVALID_RESOURCE_HANDLE ? textures->GetTexture(mTextureHandle)
                                                                           : nullptr;
    if (!tex || !mAtlasElement) return;
    // The element's corners are fractions of the texture, in the order u1, v1, u2, v2: a span from
    // u 0.25 to 0.5 on a texture 512 texels wide gives a width of 128.
    const float* uv = mAtlasElement->mUVParams;
    SetSize((uv[2] - uv[0]) * static_cast<float>(tex->Width()), (uv[3] - uv[1]) * static_cast<float>(tex->Height()));
}

// Searches by the hash of the name and does not load anything, so the effect has to be loaded
// before this call.
void ImageNode::SetEffect(const char* name) {
    EffectManager* effects = mRenderer ? mRenderer->GetEffectManager() : nullptr;
    mEffectHandle = effects ? effects->FindHandle(HashedString(name).GetHash()) : INVALID_RESOURCE_HANDLE;
    if (mEffectHandle == INVALID_RESOURCE_HANDLE) {
        LOG(0, 1, "Error! Failed to set effect %s", name);
        ORVU_ASSERT_TEXT(false, "mEffectHandle != INVALID_RESOURCE_HANDLE");
    }
}

// The four values are copied, so the caller's array may be temporary. With enabled false they are
// still stored, but the job does not pass them to the batch.
void ImageNode::SetEffectParams(const float params[4], bool enabled) {
    for (int i = 0; i < 4; ++i) mEffectParams[i] = params[i];
    mEffectParamsEnabled = enabled;
}

void ImageNode::SetEffectParams2(const float params[4], bool enabled) {
    for (int i = 0; i < 4; ++i) mEffectParams2[i] = params[i];
    mEffectParams2Enabled = enabled;
}

void ImageNode::CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) {
    void* memory = FrameScratchAlloc(sizeof(ImageRenderJob));
    // With the scratch memory full the image is simply absent from this frame; the list never
    // receives a null job.
    if (!memory) return;
    jobs.push_back(new (memory) ImageRenderJob(*this, world));
}

void ImageNode::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                       bool destroyAfter) {
    if (!job) return;
    job->Execute(renderer, view, pass);
    // The job was built by placement new in scratch memory, so only its destructor is run; delete
    // would hand the heap a block it never gave out. A caller drawing the job in several passes
    // may set destroyAfter only on the last.
    if (destroyAfter) job->~RenderJob();
}

ImageRenderJob::ImageRenderJob(ImageNode& node, const Matrix4& world)
    : RenderJob(&node),
      mWorld(world),
      mTexture(node.mTextureHandle),
      mAtlas(node.mAtlasHandle),
      mEffect(node.mEffectHandle),
      mElementUV{0.0f, 0.0f, 1.0f, 1.0f},
      mBlendMode(node.mBlendMode),
      mUVMode(node.mUVMode),
      mHAnchor(node.mHAnchor),
      mVAnchor(node.mVAnchor),
      mTint(node.mTint),
      mUVScale(node.mUVScale),
      mUIOffset(node.mUIOffset),
      mWorldOffset(node.mWorldOffset),
      mAlphaRange{node.mAlphaRange[0], node.mAlphaRange[1]},
      mEffectParams{node.mEffectParams[0], node.mEffectParams[1], node.mEffectParams[2], node.mEffectParams[3]},
      mEffectParams2{node.mEffectParams2[0], node.mEffectParams2[1], node.mEffectParams2[2],
                     node.mEffectParams2[3]},
      mEffectParamsEnabled(node.mEffectParamsEnabled),
      mEffectParams2Enabled(node.mEffectParams2Enabled),
      mScreenFollow(node.mScreenFollow),
      mWidth(node.mSize[0]),
      mHeight(node.mSize[1]) {
    // The coordinates are copied rather than the element pointer, so drawing does not depend on
    // the atlas. Without an element the default 0, 0, 1, 1 covers the whole texture.
    if (mAtlas != INVALID_RESOURCE_HANDLE && node.mAtlasElement)
        for (int i = 0; i < 4; ++i) mElementUV[i] = node.mAtlasElement->mUVParams[i];
    // The camera is read only on the screen-follow paths of QuadMatrix and Execute, so other jobs
    // keep the default one.
    if (mScreenFollow) mCamera = ScreenCamera::Of(node.mSim);
}

void ImageRenderJob::UVRect(float out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = mElementUV[i];
    // A scale below 1 widens the sampled area about its centre.
    const float du = (1.0f - mUVScale.x) * (out[2] - out[0]) * 0.5f;
    const float dv = (1.0f - mUVScale.y) * (out[3] - out[1]) * 0.5f;
    // The sampled width becomes (2 - scale) times the element's: a scale of 0.5 on 0 to 1 gives a
    // du of 0.25 and so the range -0.25 to 1.25.
    out[0] -= du;
    out[2] += du;
    out[1] -= dv;
    out[3] += dv;
}

// Matrices apply from right to left: the quad is sized first, then moved, then taken through the
// world transform. Scaling last would stretch the anchor offset as well.
Matrix4 ImageRenderJob::QuadMatrix() const {
    Matrix4 scale;
    Matrix4Scale(scale, mWidth, mHeight, 1.0f);
    Matrix4 place;
    if (mScreenFollow) {
        // Only the translation of the world matrix is used here, so a following image ignores the
        // node's rotation, scale and anchors.
        const Vector3 origin(mWorld[3], mWorld[7], mWorld[11]);
        const Vector3 pixel = mCamera.PixelPosition(origin, mWorldOffset, mUIOffset);
        place.MakeTranslationXYZ(pixel.x, pixel.y, 0.0f);
        return place * scale;
    }
    // The shift moves the centred quad until the named edge lies on the origin: a left-anchored
    // width of 200 moves by +100 and spans 0 to 200. Y points up, hence the negative shift for a
    // top anchor.
    const float ax = mHAnchor == ImageNode::kHLeft ? mWidth * 0.5f : mHAnchor == ImageNode::kHRight ? -mWidth * 0.5f : 0.0f;
    const float ay = mVAnchor == ImageNode::kVTop ? -mHeight * 0.5f : mVAnchor == ImageNode::kVBottom ? mHeight * 0.5f : 0.0f;
    place.MakeTranslationXYZ(ax, ay, 0.0f);
    return mWorld * place * scale;
}

void ImageRenderJob::Execute(Renderer& renderer, const ViewData&, const PassData*) {
    auto* game = dynamic_cast<GameRenderer*>(&renderer);
    if (!game || game->GetCurrentPass() != GameRenderer::kPassNormal || mTexture == INVALID_RESOURCE_HANDLE) return;
    SpriteBatch* batch = game->GetUIRenderer() ? game->GetUIRenderer()->GetSpriteBatch() : nullptr;
    if (!batch) return;

    float uv[4];
    UVRect(uv);
    batch->SetEffect(mEffect);
    batch->SetTexture(0, mTexture);
    // The node stores its address and blend modes as plain ints that are cast unchecked, so
    // whoever sets them must use values of the renderer's enums.
    batch->SetAddressMode(0, static_cast<TextureAddressMode>(mUVMode));
    batch->SetTexture(1, game->mColourCubeTexture);
    batch->SetBlendMode(static_cast<BlendMode>(mBlendMode));
    batch->SetUVParams(mAlphaRange[0], mAlphaRange[1]);
    if (mEffectParamsEnabled) batch->SetParams(mEffectParams);
    if (mEffectParams2Enabled) batch->SetParams2(mEffectParams2);
    // A first value of -1 stands for no clipping. It needs an explicit clear because the batch is
    // shared, and an earlier image may have set a rectangle.
    if (mScissor[0] == -1)
        batch->ClearScissor();
    else
        batch->SetScissor(mScissor[0], mScissor[1], mScissor[2], mScissor[3]);

    Matrix4 quad = QuadMatrix();
    if (mScreenFollow) quad = RebaseToCurrentMatrices(renderer, mCamera, quad);
    batch->AddQuad(quad, mTint, uv);
    // Whatever mode this image asked for, the renderer is left in premultiplied blending for the
    // next draw.
    renderer.SetBlendMode(BlendMode::Premultiplied);
}
