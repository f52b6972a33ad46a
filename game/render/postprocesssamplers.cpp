/*
 * Implements the samplers and effects of a post-process chain: their setup, the targets behind
 * them and the drawing that fills those targets. Sync and the caching calls copy the script's
 * settings into the members that Render and Bind use. Sampler effects form a graph through their
 * inputs, so drawing, invalidation, target creation and use counting all recurse through it.
 * Targets must exist before Render fills the dirty ones and Bind puts them on a stage; UpdateDirty
 * then follows a change of the chain's input, and Invalidate prepares the next frame. Use counts
 * decide what an unforced release frees.
 */
#include "game/render/postprocesssamplers.h"

#include <algorithm>
#include <cmath>

#include "game/render/overlay.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "systemlib/assert.h"

namespace {

// A null file or a renderer without an effect manager gives the invalid handle, which IsValid
// later reports.
ResourceHandle LoadEffect(GameRenderer& renderer, const char* file) {
    EffectManager* effects = renderer.GetEffectManager();
    return effects && file ? effects->Load(file, false, false) : INVALID_RESOURCE_HANDLE;
}

void ReleaseEffect(GameRenderer& renderer, ResourceHandle effect) {
    if (EffectManager* effects = renderer.GetEffectManager())
        if (effect != INVALID_RESOURCE_HANDLE) effects->Release(effect);
}

// Erases the first match and keeps the order of the rest; an item that is not listed is ignored.
void Remove(auto& list, auto* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// Nearest filtering without mips: what the chain's own textures are read with.
void BindNearest(GameRenderer& renderer, int stage, ResourceHandle texture) {
    renderer.SetTexture(stage, texture);
    renderer.SetTextureFilter(stage, TextureFilter::Nearest, TextureFilter::Nearest, MipFilter::None);
}

}  // namespace

void PostProcessQuad::Select(GameRenderer& renderer) const {
    renderer.SetVertexBuffer(vertexBuffer);
    renderer.SetVertexDescription(vertexDescription);
}

void PostProcessQuad::Draw(GameRenderer& renderer) const { renderer.Draw(0, PrimitiveType::TriangleList); }

void SamplerState::Apply(GameRenderer& renderer, int stage) const {
    if (address >= 0 && address < kKeep)
        renderer.SetTextureAddressMode(stage, static_cast<TextureAddressMode>(address));
    // The first value decides for all three: with the default {4, 4, 3} no filter is set. The
    // other two are cast as they are, so they must be valid whenever the first is below 4.
    if (filter[0] >= 0 && filter[0] < kKeep)
        renderer.SetTextureFilter(stage, static_cast<TextureFilter>(filter[0]), static_cast<TextureFilter>(filter[1]),
                                  static_cast<MipFilter>(filter[2]));
}

// Calling it again is cheap and changes nothing, so a target shared by several effects can be
// asked for by each. A new size takes effect only after Release.
bool SamplerTarget::Create(GameRenderer& renderer) {
    if (mCreated) return true;
    float width = mWidth, height = mHeight;
    // As a fraction, 0.25 by 0.25 of a 1920 by 1080 window gives 480 by 270.
    if (!mAbsolute) {
        width *= static_cast<float>(renderer.mWindowWidth);
        height *= static_cast<float>(renderer.mWindowHeight);
    }
    // A negative or runaway size asks for the smallest target rather than wrapping around.
    const auto side = [](float value) { return value >= 1.0f && value < 65536.0f ? static_cast<uint32_t>(value) : 1u; };
    if (!mTarget.Create(renderer, side(width), side(height), mName, mRGB ? PixelFormat::RGB : PixelFormat::RGBA))
        return false;
    // Kept for SamplerEffect::Render, which passes the size to the shader; it must match what was
    // really made, after rounding down and clamping.
    mActualWidth = static_cast<int>(side(width));
    mActualHeight = static_cast<int>(side(height));
    mCreated = true;
    return true;
}

void SamplerTarget::Release(GameRenderer& renderer) {
    mTarget.Release(renderer);
    mCreated = false;
}

// A failed exchange reloads count, so the test against zero is repeated on the fresh value. From 2
// it stores 1 and returns false, from 1 it stores 0 and returns true, and from 0 the loop is not
// entered and it returns false.
bool UseCount::Release() {
    int count = mCount.load(std::memory_order_relaxed);
    while (count > 0 && !mCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {}
    return count == 1;
}

void ChainInputSampler::Bind(int stage) { BindNearest(mRenderer, stage, mTexture); }

void BloomSampler::Bind(int stage) { BindNearest(mRenderer, stage, mTarget.GetTexture()); }

void BloomSampler::ReleaseResources(bool force) {
    // Zero uses or force, and nothing at all when no target was made.
    if (mTarget.IsCreated() && (force || mUses.Get() == 0)) mTarget.Release(mRenderer);
}

TextureSampler::TextureSampler(GameRenderer& renderer, ResourceHandle texture)
    : mRenderer(renderer), mTexture(texture) {
    ORVU_ASSERT_TEXT(texture != INVALID_RESOURCE_HANDLE, "mTex != INVALID_RESOURCE_HANDLE");
}

void TextureSampler::SetTexture(ResourceHandle texture) {
    ORVU_ASSERT_TEXT(texture != INVALID_RESOURCE_HANDLE, "tex != INVALID_RESOURCE_HANDLE");
    mTexture = texture;
}

void TextureSampler::Bind(int stage) {
    // Reads the texture taken over by CacheTexture, so a SetTexture from the scripts shows only
    // after the next caching.
    mRenderer.SetTexture(stage, mRenderTexture);
    mRenderState.Apply(mRenderer, stage);
}

// Only the first use adds it to the list, so the sampler is listed once however many effects share
// it; the last Release takes it out again.
void TextureSampler::Retain(UniformList&, TextureSamplerList& textures) {
    if (mUses.Retain()) textures.push_back(this);
}

void TextureSampler::Release(UniformList&, TextureSamplerList& textures) {
    if (mUses.Release()) Remove(textures, this);
}

void UniformVariable::Set(const float* values, int count) {
    // Fewer values than mCount leave the remaining ones as they were. mCurrent is untouched until
    // Commit.
    std::copy(values, values + std::min(count, mCount), mPending);
}

// Pushes rather than sets, so each Apply needs one Unapply to bring back the earlier value.
void UniformVariable::Apply(GameRenderer& renderer) const {
    renderer.PushShaderConstant(mHash, static_cast<uint32_t>(mCount), mCurrent);
}

void UniformVariable::Unapply(GameRenderer& renderer) const { renderer.PopShaderConstant(mHash); }

void UniformVariable::Retain(UniformList& active) {
    if (mUses.Retain()) active.push_back(this);
}

void UniformVariable::Release(UniformList& active) {
    if (mUses.Release()) Remove(active, this);
}

// The first input enters only the script side; until Sync runs, mRenderInputs is empty and Render
// would bind nothing.
SamplerEffect::SamplerEffect(GameRenderer& renderer, const PostProcessQuad& quad, const char* file, int absolute,
                             float width, float height, bool rgb, SamplerEffectBase* firstInput)
    : mRenderer(renderer),
      mQuad(quad),
      mEffect(LoadEffect(renderer, file)),
      mTarget("sampler_buffer", absolute, width, height, rgb) {
    if (firstInput) mInputs.push_back(firstInput);
}

SamplerEffect::~SamplerEffect() {
    mTarget.Release(mRenderer);
    ReleaseEffect(mRenderer, mEffect);
}

// Asks the whole input graph, so one effect file that did not load makes everything drawing from
// it invalid.
bool SamplerEffect::IsValid() const {
    return mEffect != INVALID_RESOURCE_HANDLE &&
           std::all_of(mInputs.begin(), mInputs.end(), [](const SamplerEffectBase* in) { return in->IsValid(); });
}

void SamplerEffect::Sync() {
    mRenderInputs = mInputs;
    mRenderState = mState;
    mRenderUsesSamplerParams = mUsesSamplerParams;
}

void SamplerEffect::Render() {
    if (mDirty) {
        // Inputs draw before this target is bound, since each binds and unbinds a target of its
        // own.
        for (SamplerEffectBase* input : mRenderInputs) input->Render();
        const float w = static_cast<float>(mTarget.GetWidth()), h = static_cast<float>(mTarget.GetHeight());
        // Size and texel size: 480 by 270 gives {480, 270, 1/480, 1/270}. A target not yet made
        // has size 0, and the test avoids dividing by it.
        const float params[4] = {w, h, w > 0 ? 1.0f / w : 0.0f, h > 0 ? 1.0f / h : 0.0f};
        if (mRenderUsesSamplerParams) mRenderer.PushShaderConstant(kSamplerParams, 4, params);
        mQuad.Select(mRenderer);
        mRenderer.SetBlendMode(BlendMode::Off);
        mRenderer.BindRenderTarget(mTarget.GetTarget(), Renderer::CLEAR_ALL);
        mRenderer.SetEffect(mEffect);
        for (size_t i = 0; i < mRenderInputs.size(); ++i) mRenderInputs[i]->Bind(static_cast<int>(i));
        mQuad.Draw(mRenderer);
        mRenderer.UnbindRenderTarget();
        if (mRenderUsesSamplerParams) mRenderer.PopShaderConstant(kSamplerParams);
        // A second effect sharing this sampler reuses the target until UpdateDirty or Invalidate
        // marks it again.
        mDirty = false;
    }
    // Cleared even when nothing was drawn, so that the next Invalidate or UpdateDirty walks the
    // inputs again.
    mInvalidateVisited = mDirtyVisited = false;
}

void SamplerEffect::Bind(int stage) {
    mRenderer.SetTexture(stage, mTarget.GetTexture());
    mRenderState.Apply(mRenderer, stage);
}

// The mark stops a sampler reached by several paths from walking its inputs twice; it holds until
// the next Render.
void SamplerEffect::Invalidate() {
    if (mInvalidateVisited) return;
    mInvalidateVisited = true;
    for (SamplerEffectBase* input : mRenderInputs) input->Invalidate();
    mDirty = true;
}

// Dirty means that an input changed between two effects: the chain's input answers true, while
// textures, bloom and the overlay answer false. Thus a blur of the chain's input is drawn again
// and a blur of a loaded texture is not. A repeated call returns the stored answer.
bool SamplerEffect::UpdateDirty() {
    if (mDirtyVisited) return mDirty;
    mDirtyVisited = true;
    bool dirty = false;
    // Every input is asked, so that each takes its own mark.
    for (SamplerEffectBase* input : mRenderInputs) dirty = input->UpdateDirty() || dirty;
    mDirty = dirty;
    return mDirty;
}

// Inputs come first, and the first failure stops the walk; targets already made by then stay.
bool SamplerEffect::CreateResources() {
    for (SamplerEffectBase* input : mRenderInputs)
        if (!input->CreateResources()) return false;
    return mTarget.Create(mRenderer);
}

void SamplerEffect::ReleaseResources(bool force) {
    for (SamplerEffectBase* input : mRenderInputs) input->ReleaseResources(force);
    if (mTarget.IsCreated() && (force || mUses.Get() == 0)) mTarget.Release(mRenderer);
}

// Passes every use on, not just the first: with two enabled effects on this sampler its inputs
// count two uses, and disabling one leaves them at one. Release must therefore find the same
// inputs and uniforms that Retain counted.
void SamplerEffect::Retain(UniformList& uniforms, TextureSamplerList& textures) {
    for (UniformVariable* uniform : mUniforms) uniform->Retain(uniforms);
    for (SamplerEffectBase* input : mInputs) input->Retain(uniforms, textures);
    mUses.Retain();
}

void SamplerEffect::Release(UniformList& uniforms, TextureSamplerList& textures) {
    for (UniformVariable* uniform : mUniforms) uniform->Release(uniforms);
    for (SamplerEffectBase* input : mInputs) input->Release(uniforms, textures);
    mUses.Release();
}

OverlaySampler::OverlaySampler(GameRenderer& renderer)
    : mRenderer(renderer),
      mTarget("smoke_buffer", 0, 0.25f, 0.25f, false),
      mOverlay(std::make_unique<Overlay>(renderer)) {}

OverlaySampler::~OverlaySampler() { mTarget.Release(mRenderer); }

// Invalidate marks it at the end of a frame and UpdateDirty does not, so it is drawn once a frame
// at most, however many effects sample it.
void OverlaySampler::Render() {
    if (!mDirty || !mOverlay) return;
    mOverlay->Update(mRenderer.GetTime());
    mRenderer.SetBlendMode(BlendMode::Additive);
    // Set before the bind, which clears the target with it; the overlay then adds onto zero.
    mRenderer.SetClearColour(0);
    mRenderer.BindRenderTarget(mTarget.GetTarget(), Renderer::CLEAR_ALL);
    mOverlay->Draw();
    mRenderer.UnbindRenderTarget();
    mDirty = false;
}

void OverlaySampler::Bind(int stage) { BindNearest(mRenderer, stage, mTarget.GetTexture()); }

void OverlaySampler::ReleaseResources(bool force) {
    if (mTarget.IsCreated() && (force || mUses.Get() == 0)) mTarget.Release(mRenderer);
}

PostProcessEffect::PostProcessEffect(GameRenderer& renderer, const char* file)
    : mRenderer(renderer), mEffect(LoadEffect(renderer, file)), mValid(mEffect != INVALID_RESOURCE_HANDLE) {}

PostProcessEffect::~PostProcessEffect() { ReleaseEffect(mRenderer, mEffect); }

void PostProcessEffect::AddSampler(SamplerEffectBase* sampler) {
    mSamplers.push_back(sampler);
    // Validity is taken at the moment of adding and can only be lost here, never regained.
    if (mValid && !sampler->IsValid()) mValid = false;
}

void PostProcessEffect::Retain(UniformList& uniforms, TextureSamplerList& textures) {
    for (UniformVariable* uniform : mUniforms) uniform->Retain(uniforms);
    for (SamplerEffectBase* sampler : mSamplers) sampler->Retain(uniforms, textures);
}

void PostProcessEffect::Release(UniformList& uniforms, TextureSamplerList& textures) {
    for (UniformVariable* uniform : mUniforms) uniform->Release(uniforms);
    for (SamplerEffectBase* sampler : mSamplers) sampler->Release(uniforms, textures);
}
