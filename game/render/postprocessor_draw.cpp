// The post processor's render side: the hand-over at caching, the targets of the frame and the
// chain drawn through the two buffers.
#include <algorithm>
#include <utility>

#include "game/render/postprocessor.h"
#include "gamelib/game.h"
#include "renderlib/gamerenderer.h"
#include "systemlib/logger.h"
#include "util/event.h"

// Covers what the three maps hold, enabled or not, so an effect enabled later already has its
// render side filled. The order of the loops is free, since a Sync copies members of its own
// object and does not look at its inputs.
void PostProcessor::SyncObjects() {
    for (auto& [id, sampler] : mSamplerEffects) sampler->Sync();
    for (auto& [id, sampler] : mTextureSamplers) sampler->Sync();
    for (auto& [id, effect] : mEffects) effect->Sync();
}

// Hands the simulation's state to mRender, which PrepareFrame and Render then read. It rewrites
// the lists they walk, so it must not run while either is at work.
void PostProcessor::CacheForRender(const WorldRenderData&) {
    if (mResetPending) {
        // The last frame that could draw what Reset dropped has been drawn.
        mRender.chain.clear();
        mRender.retain.clear();
        mRender.release.clear();
        mRender.uniforms.clear();
        // Emptied after the render lists, whose raw pointers could still name what it holds.
        mDropped = {};
        mResetPending = false;
    }
    if (mChanged) SyncObjects();
    mChanged = false;
    mRender.uniforms = mActiveUniforms;
    // Makes the pending script values the ones Apply will push. A uniform outside the active list
    // keeps its pending values until it is in use.
    for (UniformVariable* uniform : mRender.uniforms) uniform->Commit();
    for (TextureSampler* sampler : mActiveTextureSamplers) sampler->CacheTexture();
    if (mEnabledChain.empty()) mRender.chain.clear();
    // The render lists are tested as well as the new ones: in the caching after a change mRetain
    // and mRelease are empty, but last time's lists must still be replaced by empty ones, or
    // PrepareFrame would go through them again.
    if (!mRetain.empty() || !mRender.retain.empty() || !mRelease.empty() || !mRender.release.empty()) {
        mRender.chain = mEnabledChain;
        mRender.retain = std::exchange(mRetain, {});
        mRender.release = std::exchange(mRelease, {});
    }
    mRender.enabled = mEnabled;
    mRender.buffersDirty = mBuffersDirty;
    mBuffersDirty = false;
    mRender.colourCube = mColourCube;
    mRender.bloom = mBloom.get();
}

void PostProcessor::ReportTargetFailure() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ERROR. Failed to create renderbuffer.");
    if (!mSystemEvents) return;
    cEvent quit;
    quit.type = kSystemEventQuitRequest;
    mSystemEvents->Dispatch(quit);
}

// Both buffers or neither: when the second cannot be made, the first is freed again, so this ends
// with mBuffersCreated true only if the chain has two to alternate between.
bool PostProcessor::CreateBuffers() {
    ReleaseBuffers();
    // A window side of 0 or less becomes 1, which also keeps the cast to unsigned from wrapping.
    const auto width = static_cast<uint32_t>(std::max(mRenderer.mWindowWidth, 1));
    const auto height = static_cast<uint32_t>(std::max(mRenderer.mWindowHeight, 1));
    mBuffersCreated = mBuffers[0].Create(mRenderer, width, height, "postprocessing_buffer") &&
                      mBuffers[1].Create(mRenderer, width, height, "postprocessing_buffer");
    if (!mBuffersCreated) ReleaseBuffers();
    return mBuffersCreated;
}

void PostProcessor::ReleaseBuffers() {
    for (OffscreenTarget& buffer : mBuffers) buffer.Release(mRenderer);
    mBuffersCreated = false;
}

void PostProcessor::PrepareFrame() {
    // The next caching overwrites buffersDirty, so the request moves to mRebuildPending, which
    // lasts until there is a chain to build for.
    if (mRender.buffersDirty) mRebuildPending = true;
    mRender.buffersDirty = false;
    if (!mRender.chain.empty()) {
        // Without force a target goes only when its use count is zero, so a sampler shared with an
        // effect that is still enabled keeps its own.
        for (PostProcessEffect* effect : mRender.release)
            for (SamplerEffectBase* sampler : effect->GetRenderSamplers()) sampler->ReleaseResources(false);
        // Made again at a new size, and made whenever a chain finds them missing (a resize spent
        // while the chain was empty, or an earlier failure).
        const bool rebuild = mRebuildPending || !mBuffersCreated;
        mRebuildPending = false;
        const auto createAll = [this](const std::vector<PostProcessEffect*>& effects) {
            for (PostProcessEffect* effect : effects)
                for (SamplerEffectBase* sampler : effect->GetRenderSamplers())
                    if (!sampler->CreateResources()) {
                        ReportTargetFailure();
                        // Leaves the other samplers of this effect; the effects after it are still
                        // tried.
                        break;
                    }
        };
        if (!rebuild) {
            createAll(mRender.retain);
        } else if (!CreateBuffers()) {
            ReportTargetFailure();
        } else {
            // Forced, because Create returns at once for a target already made and would keep the
            // old size.
            for (PostProcessEffect* effect : mRender.chain)
                for (SamplerEffectBase* sampler : effect->GetRenderSamplers()) sampler->ReleaseResources(true);
            createAll(mRender.chain);
        }
    }
    // Image and animation nodes bind it when they draw with a colour cube.
    mRenderer.mColourCubeTexture = mRender.colourCube ? mRender.colourCube->GetTexture() : INVALID_RESOURCE_HANDLE;
}

int32_t PostProcessor::GetBloomTarget() const {
    return mRender.bloom ? mRender.bloom->GetTarget() : INVALID_RESOURCE_HANDLE;
}

void PostProcessor::DrawPassThrough(ResourceHandle sceneTexture) {
    mQuad.Select(mRenderer);
    mRenderer.SetEffect(mPassThrough);
    mRenderer.SetBlendMode(BlendMode::Off);
    mRenderer.SetTexture(0, sceneTexture);
    // A render target has one level: a mip filter would read an incomplete texture.
    mRenderer.SetTextureFilter(0, TextureFilter::Nearest, TextureFilter::Nearest, MipFilter::None);
    mQuad.Draw(mRenderer);
}

// Each effect but the last draws into one buffer while reading the previous result; the last draws
// into whatever target the caller has bound.
void PostProcessor::Render(int32_t sceneHandle) {
    const auto sceneTexture = static_cast<ResourceHandle>(sceneHandle);
    const std::vector<PostProcessEffect*>& chain = mRender.chain;
    // Without both buffers a chain of two or more has nothing to draw through.
    if (!mRender.enabled || chain.empty() || (chain.size() > 1 && !mBuffersCreated)) {
        DrawPassThrough(sceneTexture);
        return;
    }
    for (UniformVariable* uniform : mRender.uniforms) uniform->Apply(mRenderer);
    ResourceHandle target = mBuffers[0].GetTarget(), spare = mBuffers[1].GetTarget();
    ResourceHandle targetTexture = mBuffers[0].GetTexture();
    ResourceHandle input = sceneTexture;
    mChainInput->SetTexture(input);
    for (size_t i = 0; i < chain.size(); ++i) {
        PostProcessEffect& effect = *chain[i];
        const bool last = i + 1 == chain.size();
        const std::vector<SamplerEffectBase*>& samplers = effect.GetRenderSamplers();
        for (SamplerEffectBase* sampler : samplers) sampler->Render();
        // Set after the samplers have rendered: a sampler effect binds its own inputs from stage 0
        // up, changes the blend mode and binds and unbinds a target, so the state for this pass
        // has to follow.
        mRenderer.SetTexture(0, input);
        effect.GetState().Apply(mRenderer, 0);
        mRenderer.SetBlendMode(BlendMode::Off);
        if (!last) mRenderer.BindRenderTarget(target, Renderer::CLEAR_ALL);
        mQuad.Select(mRenderer);
        mRenderer.SetEffect(effect.GetEffect());
        for (size_t s = 0; s < samplers.size(); ++s) samplers[s]->Bind(static_cast<int>(s + 1));
        mQuad.Draw(mRenderer);
        if (last) break;
        mRenderer.UnbindRenderTarget();
        // With buffers A and B, pass 0 reads the scene and writes A, pass 1 reads A and writes B,
        // pass 2 reads B and writes A. The scene texture is no buffer, so after pass 0 the next
        // texture is B's; later it is the input just read.
        const ResourceHandle next = input == sceneTexture ? mBuffers[1].GetTexture() : input;
        input = targetTexture;
        mChainInput->SetTexture(input);
        std::swap(target, spare);
        targetTexture = next;
        // The chain's input has just changed, so samplers that depend on it, directly or through
        // their inputs, become dirty for a later effect that shares them.
        for (SamplerEffectBase* sampler : samplers) sampler->UpdateDirty();
    }
    for (PostProcessEffect* effect : chain)
        for (SamplerEffectBase* sampler : effect->GetRenderSamplers()) sampler->Invalidate();
    // Popped in the reverse of the order they were pushed.
    for (auto it = mRender.uniforms.rbegin(); it != mRender.uniforms.rend(); ++it) (*it)->Unapply(mRenderer);
}
