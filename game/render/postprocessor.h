#pragma once
// The post processor: the chain of full-screen effects that carries the scene image ("PrimaryRT")
// to the screen. The scripts (the PostProcessor component) declare uniform variables, texture
// samplers, sampler effects and post-process effects, link the effects into one tree around a
// base effect (each placed before or after one already linked) and enable them; the enabled ones
// form the chain in tree order. Drawing ping-pongs between two window-sized buffers and draws the
// last effect to the screen; with nothing enabled the scene goes through "postprocess_none".
//
// Threads: the script operations run on the simulation thread, CacheForRender while the render
// state is cached (simulation lock held, no update running), PrepareFrame and Render on the
// render thread beside the next update. Caching is the only hand-over: everything the drawing
// reads is copied there. Objects dropped by Reset (or a replaced uniform variable) are freed at
// the next caching, once the frame that may still draw them has been drawn.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "game/render/postprocesssamplers.h"
#include "gamelib/framepasses.h"

class cEventDispatcher;

// A post-process effect's place in the tree of linked effects.
struct EffectChainNode {
    PostProcessEffect* effect = nullptr;
    uint32_t id = 0;  // the effect's id without the high bit
    EffectChainNode* parent = nullptr;
    uint16_t depth = 0;
    bool enabled = false;
    bool after = false;
    bool root = false;
};

// Tree order: a node's before-children, the node, its after-children; children on one side by
// id. Nodes of two different trees are reported and ordered by id.
bool ChainOrderBefore(const EffectChainNode* a, const EffectChainNode* b);

class PostProcessor : public PostProcessPass {
public:
    static constexpr uint32_t kEffectIdBit = 0x80000000u;
    static constexpr const char* kPassThroughEffect = "shaders/postprocess_none.qsh";

    PostProcessor(GameRenderer& renderer, cEventDispatcher* systemEvents);
    ~PostProcessor() override;
    PostProcessor(const PostProcessor&) = delete;
    PostProcessor& operator=(const PostProcessor&) = delete;

    // --- Script side (simulation thread). Ids not in their map do nothing. ---
    void SetPostProcessingEnabled(bool on) { mEnabled = on; }
    uint32_t AddTextureSampler(ResourceHandle texture);
    void SetTextureSampler(uint32_t id, ResourceHandle texture);
    void SetTextureSamplerState(uint32_t id, int addressMode);
    void SetTextureSamplerFilter(uint32_t id, int mag, int min, int mip);
    // N from 1 to 4 (else reported, nothing made). A variable already under the hash is replaced
    // in the map; effects that use it keep it until Reset.
    uint32_t AddUniformVariable(uint32_t hash, int count);
    void SetUniformVariable(uint32_t hash, std::span<const float> values);
    // The sampler effect's first input is GetSampler(kind, inputId). Returns its id.
    uint32_t AddSamplerEffect(const char* file, int absolute, float width, float height, bool rgb, int kind,
                              std::optional<uint32_t> inputId);
    void SetSamplerEffectState(uint32_t id, int addressMode);
    void SetSamplerEffectFilter(uint32_t id, int mag, int min, int mip);
    // The new effect's id, with the high bit.
    uint32_t AddPostProcessEffect(const char* file);
    void SetEffectUniformVariables(uint32_t id, std::span<const uint32_t> hashes);
    void AddSampler(uint32_t id, int kind, std::optional<uint32_t> samplerId);
    // Kinds 0-4; kinds 2 and 3 name their sampler by id. Null (reported) for an unknown kind or id.
    SamplerEffectBase* GetSampler(int kind, std::optional<uint32_t> id);
    bool EnablePostProcessEffect(uint32_t id, bool on);
    void SetBasePostProcessEffect(uint32_t id);
    bool SetPostProcessEffectBefore(uint32_t source, uint32_t target) { return Link(source, target, false); }
    bool SetPostProcessEffectAfter(uint32_t source, uint32_t target) { return Link(source, target, true); }
    void SetColourCubeSamplerEffect(uint32_t id);
    // A bloom sampler already made keeps its own.
    void SetBloomSamplerParams(int absolute, float width, float height, bool rgb);
    // Drops every sampler, variable, effect and link and restarts the ids; keeps the enabled flag,
    // the bloom parameters and the buffers.
    void Reset();

    // --- Render side ---
    void MarkBuffersDirty() { mBuffersDirty = true; }
    // PostProcessPass.
    void CacheForRender(const WorldRenderData& world) override;
    void PrepareFrame() override;
    int32_t GetBloomTarget() const override;
    void Render(int32_t sceneTexture) override;
    void Resize() override { MarkBuffersDirty(); }

    // Inspection (tests, the script class).
    const std::vector<EffectChainNode*>& GetLinks() const { return mLinks; }
    const std::vector<PostProcessEffect*>& GetEnabledChain() const { return mEnabledChain; }
    const std::vector<PostProcessEffect*>& GetRenderChain() const { return mRender.chain; }
    PostProcessEffect* FindEffect(uint32_t id) const;
    SamplerEffect* FindSamplerEffect(uint32_t id) const;
    TextureSampler* FindTextureSampler(uint32_t id) const;
    UniformVariable* FindUniform(uint32_t hash) const;
    SamplerEffect* GetColourCube() const { return mColourCube; }
    ResourceHandle GetBufferTexture(int which) const { return mBuffers[which].GetTexture(); }
    ResourceHandle GetBufferTarget(int which) const { return mBuffers[which].GetTarget(); }
    bool IsEnabled() const { return mEnabled; }
    GameRenderer& GetRenderer() const { return mRenderer; }

private:
    bool Link(uint32_t source, uint32_t target, bool after);
    void SyncObjects();
    bool CreateBuffers();
    void ReleaseBuffers();
    void ReportTargetFailure();
    void DrawPassThrough(ResourceHandle sceneTexture);

    GameRenderer& mRenderer;
    cEventDispatcher* mSystemEvents;
    PostProcessQuad mQuad;
    ResourceHandle mPassThrough = INVALID_RESOURCE_HANDLE;
    OffscreenTarget mBuffers[2];
    bool mBuffersCreated = false;

    // Script side.
    bool mEnabled = true;
    struct BloomParams {
        int absolute = 0;
        float width = 0.25f, height = 0.25f;
        bool rgb = true;
    } mBloomParams;
    SamplerEffect* mColourCube = nullptr;
    bool mBuffersDirty = true;
    // Set by every change the render side copies at the next caching.
    bool mChanged = true;
    std::map<uint32_t, std::unique_ptr<UniformVariable>> mUniforms;
    UniformList mActiveUniforms;
    std::unique_ptr<ChainInputSampler> mChainInput;
    std::unique_ptr<BloomSampler> mBloom;
    std::unique_ptr<OverlaySampler> mOverlay;
    uint32_t mSamplerEffectCounter = 0;
    std::map<uint32_t, std::unique_ptr<SamplerEffect>> mSamplerEffects;
    uint32_t mTextureSamplerCounter = 0;
    std::map<uint32_t, std::unique_ptr<TextureSampler>> mTextureSamplers;
    TextureSamplerList mActiveTextureSamplers;
    uint32_t mEffectCounter = 0;
    std::map<uint32_t, std::unique_ptr<PostProcessEffect>> mEffects;
    std::map<uint32_t, EffectChainNode*> mNodes;
    std::vector<std::unique_ptr<EffectChainNode>> mOwnedNodes;
    std::vector<EffectChainNode*> mLinks;
    std::vector<PostProcessEffect*> mEnabledChain;
    std::vector<PostProcessEffect*> mRetain, mRelease;
    // Replaced uniform variables, kept until Reset for the effects that still name them.
    std::vector<std::unique_ptr<UniformVariable>> mReplacedUniforms;

    // What Reset dropped, freed at the next caching.
    struct Dropped {
        std::vector<std::unique_ptr<UniformVariable>> uniforms;
        std::vector<std::unique_ptr<SamplerEffectBase>> samplers;
        std::vector<std::unique_ptr<PostProcessEffect>> effects;
        std::vector<std::unique_ptr<EffectChainNode>> nodes;
    } mDropped;
    bool mResetPending = false;

    // Render side: written by caching, read by drawing.
    struct RenderData {
        bool enabled = true;
        bool buffersDirty = false;
        UniformList uniforms;
        std::vector<PostProcessEffect*> chain, retain, release;
        SamplerEffect* colourCube = nullptr;
        BloomSampler* bloom = nullptr;
    } mRender;
    // A rebuild asked for while the chain was empty waits for the chain.
    bool mRebuildPending = true;
};
