#pragma once
// What the post processor's effects sample and set: the five sampler kinds (the chain's input, the
// bloom target, sampler effects drawing into targets of their own, loaded textures and the
// full-screen overlay), the scripts' uniform variables and the post-process effects themselves.
//
// Each object has a script side, written by the simulation thread, and a render side read and
// written only by the render thread. The post processor copies the script side over (Sync) while
// the render state is cached, when neither thread draws nor runs scripts; use counts, which the
// simulation changes and the render thread reads to free targets, are atomic.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/render/offscreentarget.h"
#include "util/resourcemanager.h"

class GameRenderer;
class Overlay;

// The full-screen quad every effect draws, the post processor's.
struct PostProcessQuad {
    ResourceHandle vertexBuffer = INVALID_RESOURCE_HANDLE;
    ResourceHandle vertexDescription = INVALID_RESOURCE_HANDLE;
    void Select(GameRenderer& renderer) const;
    void Draw(GameRenderer& renderer) const;
};

// Address mode and filter a sampler sets on its stage; a value of 4 or more leaves the texture's
// own setting.
struct SamplerState {
    static constexpr int kKeep = 4;
    int address = kKeep;
    int filter[3] = {kKeep, kKeep, 3};
    void SetFilter(int mag, int min, int mip) {
        filter[0] = mag;
        filter[1] = min;
        filter[2] = mip;
    }
    void Apply(GameRenderer& renderer, int stage) const;
};

class UniformVariable;
using UniformList = std::vector<UniformVariable*>;
class TextureSampler;
using TextureSamplerList = std::vector<TextureSampler*>;

class SamplerEffectBase {
public:
    enum Kind : int { kChainInput = 0, kBloom = 1, kSamplerEffect = 2, kTexture = 3, kOverlay = 4 };

    virtual ~SamplerEffectBase() = default;
    // Render thread: draws its target when it has one to draw.
    virtual void Render() {}
    virtual void Bind(int stage) = 0;
    virtual bool IsValid() const = 0;
    // Render thread: its target is to be drawn again in the next frame.
    virtual void Invalidate() {}
    // Render thread, between two effects of the chain: whether it must be drawn again.
    virtual bool UpdateDirty() = 0;
    // Render thread: makes its target; false when that failed.
    virtual bool CreateResources() { return true; }
    // Render thread: frees its target when nothing uses it any more, or always with force.
    virtual void ReleaseResources(bool force) {}
    // Simulation thread: an enabled effect starts or stops using it.
    virtual void Retain(UniformList& uniforms, TextureSamplerList& textures) {}
    virtual void Release(UniformList& uniforms, TextureSamplerList& textures) {}
    // The script side becomes the render side.
    virtual void Sync() {}
};

// A target of a sampler's own at a fraction of the window (or in pixels), RGB or RGBA, named in
// the texture manager, made and freed on the render thread.
class SamplerTarget {
public:
    SamplerTarget(const char* name, int absolute, float width, float height, bool rgb)
        : mName(name), mAbsolute(absolute), mWidth(width), mHeight(height), mRGB(rgb) {}
    // Nothing when already made; false when making it failed.
    bool Create(GameRenderer& renderer);
    void Release(GameRenderer& renderer);
    bool IsCreated() const { return mCreated; }
    ResourceHandle GetTexture() const { return mTarget.GetTexture(); }
    ResourceHandle GetTarget() const { return mTarget.GetTarget(); }
    int GetWidth() const { return mActualWidth; }
    int GetHeight() const { return mActualHeight; }

private:
    const char* mName;
    int mAbsolute;
    float mWidth, mHeight;
    bool mRGB;
    OffscreenTarget mTarget;
    int mActualWidth = 0, mActualHeight = 0;
    bool mCreated = false;
};

// Counts the enabled effects that use a sampler.
class UseCount {
public:
    // True for the first use.
    bool Retain() { return mCount.fetch_add(1, std::memory_order_relaxed) == 0; }
    // True when the last use went (a count already at zero stays there).
    bool Release();
    int Get() const { return mCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int> mCount{0};
};

class ChainInputSampler : public SamplerEffectBase {
public:
    explicit ChainInputSampler(GameRenderer& renderer) : mRenderer(renderer) {}
    void Bind(int stage) override;
    bool IsValid() const override { return true; }
    bool UpdateDirty() override { return true; }
    void SetTexture(ResourceHandle texture) { mTexture = texture; }
    ResourceHandle GetTexture() const { return mTexture; }

private:
    GameRenderer& mRenderer;
    ResourceHandle mTexture = INVALID_RESOURCE_HANDLE;
};

// The target the game's "Bloom" pass draws into.
class BloomSampler : public SamplerEffectBase {
public:
    BloomSampler(GameRenderer& renderer, int absolute, float width, float height, bool rgb)
        : mRenderer(renderer), mTarget("bloom_buffer", absolute, width, height, rgb) {}
    ~BloomSampler() override { mTarget.Release(mRenderer); }
    void Bind(int stage) override;
    bool IsValid() const override { return true; }
    bool UpdateDirty() override { return false; }
    bool CreateResources() override { return mTarget.Create(mRenderer); }
    void ReleaseResources(bool force) override;
    void Retain(UniformList&, TextureSamplerList&) override { mUses.Retain(); }
    void Release(UniformList&, TextureSamplerList&) override { mUses.Release(); }
    ResourceHandle GetTarget() const { return mTarget.GetTarget(); }
    ResourceHandle GetTexture() const { return mTarget.GetTexture(); }

private:
    GameRenderer& mRenderer;
    SamplerTarget mTarget;
    UseCount mUses;
};

class TextureSampler : public SamplerEffectBase {
public:
    TextureSampler(GameRenderer& renderer, ResourceHandle texture);
    void Bind(int stage) override;
    bool IsValid() const override { return true; }
    bool UpdateDirty() override { return false; }
    void Retain(UniformList&, TextureSamplerList& textures) override;
    void Release(UniformList&, TextureSamplerList& textures) override;
    void Sync() override { mRenderState = mState; }

    // Script side.
    void SetTexture(ResourceHandle texture);
    void SetAddressMode(int mode) { mState.address = mode; }
    void SetFilter(int mag, int min, int mip) { mState.SetFilter(mag, min, mip); }
    // Caching: the script's texture becomes the one drawn.
    void CacheTexture() { mRenderTexture = mTexture; }
    ResourceHandle GetRenderTexture() const { return mRenderTexture; }

private:
    GameRenderer& mRenderer;
    ResourceHandle mTexture;
    ResourceHandle mRenderTexture = INVALID_RESOURCE_HANDLE;
    SamplerState mState, mRenderState;
    UseCount mUses;
};

// A value the scripts set and effects read as a shader constant of N floats (1 to 4). Values set
// by the scripts wait until the render state is cached.
class UniformVariable {
public:
    UniformVariable(uint32_t hash, int count) : mHash(hash), mCount(count) {}
    uint32_t GetHash() const { return mHash; }
    int GetCount() const { return mCount; }
    // Simulation thread: the first N values; values beyond N are ignored.
    void Set(const float* values, int count);
    // Caching.
    void Commit() { std::copy(mPending, mPending + 4, mCurrent); }
    // Render thread.
    void Apply(GameRenderer& renderer) const;
    void Unapply(GameRenderer& renderer) const;
    void Retain(UniformList& active);
    void Release(UniformList& active);
    const float* GetCurrent() const { return mCurrent; }

private:
    uint32_t mHash;
    int mCount;
    float mPending[4] = {};
    float mCurrent[4] = {};
    UseCount mUses;
};

// An effect drawing into a target of its own from its inputs, which effects (and other sampler
// effects) then sample. Drawn at most once between two changes of its inputs.
class SamplerEffect : public SamplerEffectBase {
public:
    static constexpr uint32_t kSamplerParams = 0xF080437Du;  // "SAMPLER_PARAMS"

    SamplerEffect(GameRenderer& renderer, const PostProcessQuad& quad, const char* file, int absolute, float width,
                  float height, bool rgb, SamplerEffectBase* firstInput);
    ~SamplerEffect() override;
    void Render() override;
    void Bind(int stage) override;
    bool IsValid() const override;
    void Invalidate() override;
    bool UpdateDirty() override;
    bool CreateResources() override;
    void ReleaseResources(bool force) override;
    void Retain(UniformList& uniforms, TextureSamplerList& textures) override;
    void Release(UniformList& uniforms, TextureSamplerList& textures) override;
    void Sync() override;

    // Script side.
    void AddInput(SamplerEffectBase* input) { mInputs.push_back(input); }
    void AddUniform(UniformVariable* uniform) { mUniforms.push_back(uniform); }
    void SetUsesSamplerParams() { mUsesSamplerParams = true; }
    void SetAddressMode(int mode) { mState.address = mode; }
    void SetFilter(int mag, int min, int mip) { mState.SetFilter(mag, min, mip); }

    ResourceHandle GetTexture() const { return mTarget.GetTexture(); }
    bool IsDirty() const { return mDirty; }

private:
    GameRenderer& mRenderer;
    const PostProcessQuad& mQuad;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    SamplerTarget mTarget;
    std::vector<SamplerEffectBase*> mInputs, mRenderInputs;
    std::vector<UniformVariable*> mUniforms;
    SamplerState mState, mRenderState;
    bool mUsesSamplerParams = false, mRenderUsesSamplerParams = false;
    // Render side.
    bool mDirty = true;
    bool mInvalidateVisited = false;
    bool mDirtyVisited = false;
    UseCount mUses;
};

// The animated full-screen overlay drawn into a quarter-size target.
class OverlaySampler : public SamplerEffectBase {
public:
    explicit OverlaySampler(GameRenderer& renderer);
    ~OverlaySampler() override;
    void Render() override;
    void Bind(int stage) override;
    bool IsValid() const override { return mOverlay != nullptr; }
    void Invalidate() override { mDirty = true; }
    bool UpdateDirty() override { return false; }
    bool CreateResources() override { return mTarget.Create(mRenderer); }
    void ReleaseResources(bool force) override;
    void Retain(UniformList&, TextureSamplerList&) override { mUses.Retain(); }
    void Release(UniformList&, TextureSamplerList&) override { mUses.Release(); }
    ResourceHandle GetTexture() const { return mTarget.GetTexture(); }

private:
    GameRenderer& mRenderer;
    SamplerTarget mTarget;
    std::unique_ptr<Overlay> mOverlay;
    bool mDirty = true;
    UseCount mUses;
};

// One full-screen effect of the chain: its effect file drawn over the chain's input (stage 0)
// with its samplers at stages 1 on and its uniform variables applied for the whole chain.
class PostProcessEffect {
public:
    PostProcessEffect(GameRenderer& renderer, const char* file);
    ~PostProcessEffect();
    PostProcessEffect(const PostProcessEffect&) = delete;
    PostProcessEffect& operator=(const PostProcessEffect&) = delete;

    // Simulation thread.
    void AddUniform(UniformVariable* uniform) { mUniforms.push_back(uniform); }
    // A sampler that is not valid makes the effect invalid.
    void AddSampler(SamplerEffectBase* sampler);
    void Retain(UniformList& uniforms, TextureSamplerList& textures);
    void Release(UniformList& uniforms, TextureSamplerList& textures);
    bool IsValid() const { return mValid; }
    void Sync() { mRenderSamplers = mSamplers; }

    // Render side.
    const std::vector<SamplerEffectBase*>& GetRenderSamplers() const { return mRenderSamplers; }
    ResourceHandle GetEffect() const { return mEffect; }
    const SamplerState& GetState() const { return mState; }

private:
    GameRenderer& mRenderer;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    std::vector<SamplerEffectBase*> mSamplers, mRenderSamplers;
    std::vector<UniformVariable*> mUniforms;
    // Stage 0: the texture's address mode, nearest filtering.
    SamplerState mState{SamplerState::kKeep, {0, 0, 0}};
    bool mValid = false;
};
