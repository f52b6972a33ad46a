/*
 * Keeps the post-process objects that scripts declare and the order in which effects run. Objects
 * live in maps under an id or hash and refer to one another by raw pointer, so replaced or reset
 * ones are set aside instead of being destroyed at once. An effect is added first, then made the
 * base or linked to one already linked, and then enabled. Linking keeps mLinks sorted in tree
 * order, and enabling uses that order to place the effect in mEnabledChain. Many edits also raise
 * mChanged for the next caching.
 */
#include "game/render/postprocessor.h"

#include <algorithm>
#include <utility>

#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

// The member order must match the vertex description built in the constructor: three position
// floats, then two texture coordinates.
struct ScreenVertex {
    float x, y, z, u, v;
};
// Two triangles span -1 to 1 on both axes, with texture coordinate (0,0) at the (-1,-1) corner.
constexpr ScreenVertex kScreenQuad[6] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1},
                                       {-1, -1, 0, 0, 0}, {1, 1, 0, 1, 1},  {-1, 1, 0, 0, 1}};

// The node's ancestors from its tree's root down to itself.
std::vector<const EffectChainNode*> PathFromRoot(const EffectChainNode* node) {
    // The walk ends at a node marked root or at one without a parent. With 1 linked to base 0 and
    // 2 linked to 1, the path of 2 is 0, 1, 2. The node must not be null, since callers take the
    // path's front.
    std::vector<const EffectChainNode*> path;
    for (; node; node = node->root ? nullptr : node->parent) path.push_back(node);
    std::reverse(path.begin(), path.end());
    return path;
}

// Hands out a pointer that the map still owns, or null when the id is absent.
template <class Map>
auto* Find(const Map& map, uint32_t id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second.get();
}

}  // namespace

// Finds where the two paths from the root part and decides there. With 1 before base 0, 2 after 0
// and 3 before 2, the order is 1, 0, 3, 2.
bool ChainOrderBefore(const EffectChainNode* a, const EffectChainNode* b) {
    // A sort comparison must call no element less than itself.
    if (a == b) return false;
    const auto pa = PathFromRoot(a), pb = PathFromRoot(b);
    if (pa.front() != pb.front()) {
        ORVU_ASSERT_TEXT(false, "false");
        return a->id < b->id;
    }
    // The roots are equal by now, so at least the first step matches and i ends at 1 or more.
    size_t i = 0;
    while (i < pa.size() && i < pb.size() && pa[i] == pb[i]) ++i;
    // A is B's ancestor: B's side of the child on the way decides.
    if (i == pa.size()) return pb[i]->after;
    // Here B is A's ancestor, so A comes first when the child leading to it lies on the before
    // side.
    if (i == pb.size()) return !pa[i]->after;
    const EffectChainNode *ca = pa[i], *cb = pb[i];
    // On different sides of the common parent, the before side wins: if cb is an after-child, ca
    // is a before-child.
    if (ca->after != cb->after) return cb->after;
    // On the same side the lower id goes first, which follows the order in which effects were
    // added, not linked.
    return ca->id < cb->id;
}

PostProcessor::PostProcessor(GameRenderer& renderer, cEventDispatcher* systemEvents)
    : mRenderer(renderer), mSystemEvents(systemEvents), mChainInput(std::make_unique<ChainInputSampler>(renderer)) {
    // The managers can be absent, in which case their handles are left as they were; the
    // destructor makes matching checks before releasing.
    if (VertexDescriptionManager* layouts = renderer.GetVertexDescriptionManager()) {
        mQuad.vertexDescription = layouts->Add(new HWVertexDescription(
            {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}}));
    }
    mQuad.vertexBuffer = renderer.CreateVertexBuffer(BufferUsage::Stream, 6, sizeof(ScreenVertex), kScreenQuad);
    if (EffectManager* effects = renderer.GetEffectManager())
        mPassThrough = effects->Load(kPassThroughEffect, true, false);
}

PostProcessor::~PostProcessor() {
    if (VertexDescriptionManager* layouts = mRenderer.GetVertexDescriptionManager())
        if (mQuad.vertexDescription != INVALID_RESOURCE_HANDLE) layouts->Release(mQuad.vertexDescription);
    mRenderer.ReleaseVertexBuffer(mQuad.vertexBuffer);
    if (EffectManager* effects = mRenderer.GetEffectManager())
        if (mPassThrough != INVALID_RESOURCE_HANDLE) effects->Release(mPassThrough);
    // Reset does not touch the chain input, which is made once in the constructor, so it is
    // released separately.
    mChainInput.reset();
    ReleaseBuffers();
    // Reset merely moves the objects into mDropped. Emptying that below frees them without waiting
    // for a caching, so no frame may still be drawing with them.
    Reset();
    mRenderer.mColourCubeTexture = INVALID_RESOURCE_HANDLE;
    mDropped = {};
}

// --- Script side ---

uint32_t PostProcessor::AddTextureSampler(ResourceHandle texture) {
    // Ids are counters that restart at Reset, so an id kept from before it can name a different
    // object afterwards. Texture samplers and sampler effects count separately and can share a
    // number.
    const uint32_t id = mTextureSamplerCounter++;
    mTextureSamplers[id] = std::make_unique<TextureSampler>(mRenderer, texture);
    mChanged = true;
    return id;
}

void PostProcessor::SetTextureSampler(uint32_t id, ResourceHandle texture) {
    if (TextureSampler* sampler = FindTextureSampler(id)) sampler->SetTexture(texture);
}

void PostProcessor::SetTextureSamplerState(uint32_t id, int addressMode) {
    if (TextureSampler* sampler = FindTextureSampler(id)) sampler->SetAddressMode(addressMode);
    mChanged = true;
}

void PostProcessor::SetTextureSamplerFilter(uint32_t id, int mag, int min, int mip) {
    if (TextureSampler* sampler = FindTextureSampler(id)) sampler->SetFilter(mag, min, mip);
    mChanged = true;
}

uint32_t PostProcessor::AddUniformVariable(uint32_t hash, int count) {
    const bool inRange = count >= 1 && count <= 4;
    ORVU_ASSERT_TEXT(inRange, "param_count >= 1 && param_count <= 4");
    // The hash is returned for a rejected count too, so the result does not tell the caller
    // whether a variable was made.
    if (!inRange) return hash;
    auto& slot = mUniforms[hash];
    // Effects hold raw pointers to the old variable, so it is set aside alive. From here on
    // SetUniformVariable reaches the new one, while effects given the old one keep reading that.
    if (slot) mReplacedUniforms.push_back(std::move(slot));
    slot = std::make_unique<UniformVariable>(hash, count);
    return hash;
}

void PostProcessor::SetUniformVariable(uint32_t hash, std::span<const float> values) {
    if (UniformVariable* uniform = FindUniform(hash)) uniform->Set(values.data(), static_cast<int>(values.size()));
}

uint32_t PostProcessor::AddSamplerEffect(const char* file, int absolute, float width, float height, bool rgb, int kind,
                                         std::optional<uint32_t> inputId) {
    // The input is resolved before the new effect enters the map, so an effect cannot name itself.
    // An unknown input is passed on as null, and asking for bloom or overlay may create that
    // sampler.
    SamplerEffectBase* input = GetSampler(kind, inputId);
    const uint32_t id = mSamplerEffectCounter++;
    mSamplerEffects[id] = std::make_unique<SamplerEffect>(mRenderer, mQuad, file, absolute, width, height, rgb, input);
    mChanged = true;
    return id;
}

void PostProcessor::SetSamplerEffectState(uint32_t id, int addressMode) {
    if (SamplerEffect* effect = FindSamplerEffect(id)) effect->SetAddressMode(addressMode);
    mChanged = true;
}

void PostProcessor::SetSamplerEffectFilter(uint32_t id, int mag, int min, int mip) {
    if (SamplerEffect* effect = FindSamplerEffect(id)) effect->SetFilter(mag, min, mip);
    mChanged = true;
}

uint32_t PostProcessor::AddPostProcessEffect(const char* file) {
    const uint32_t counter = mEffectCounter++;
    mEffects[counter] = std::make_unique<PostProcessEffect>(mRenderer, file);
    mChanged = true;
    // The map key has no high bit but the returned id does: counter 3 is stored under 3 and
    // returned as 0x80000003. That bit lets one id parameter name either a post-process effect or
    // a sampler effect.
    return counter | kEffectIdBit;
}

void PostProcessor::SetEffectUniformVariables(uint32_t id, std::span<const uint32_t> hashes) {
    mChanged = true;
    if (id & kEffectIdBit) {
        PostProcessEffect* effect = FindEffect(id);
        if (!effect) return;
        // The sampler parameters hash is meant for sampler effects; on a post-process effect it is
        // reported and skipped, and the remaining hashes are still handled.
        for (uint32_t hash : hashes) {
            ORVU_ASSERT_TEXT(hash != SamplerEffect::kSamplerParams, "uniform_hash != HASH_SAMPLER_PARAMS");
            if (hash == SamplerEffect::kSamplerParams) continue;
            if (UniformVariable* uniform = FindUniform(hash)) effect->AddUniform(uniform);
        }
        return;
    }
    SamplerEffect* effect = FindSamplerEffect(id);
    if (!effect) return;
    for (uint32_t hash : hashes) {
        // This hash names no declared variable, so it sets a flag on the effect and is not looked
        // up. Other hashes without a variable are passed over silently.
        if (hash == SamplerEffect::kSamplerParams)
            effect->SetUsesSamplerParams();
        else if (UniformVariable* uniform = FindUniform(hash))
            effect->AddUniform(uniform);
    }
}

// The high bit selects which kind of effect is looked up, so at most one of the two pointers is
// set. The target is checked before GetSampler, so an unknown target does not cause a bloom or
// overlay sampler to be made.
void PostProcessor::AddSampler(uint32_t id, int kind, std::optional<uint32_t> samplerId) {
    PostProcessEffect* effect = (id & kEffectIdBit) ? FindEffect(id) : nullptr;
    SamplerEffect* samplerEffect = (id & kEffectIdBit) ? nullptr : FindSamplerEffect(id);
    if (!effect && !samplerEffect) return;
    SamplerEffectBase* sampler = GetSampler(kind, samplerId);
    if (!sampler) return;
    if (effect)
        effect->AddSampler(sampler);
    else
        samplerEffect->AddInput(sampler);
    mChanged = true;
}

SamplerEffectBase* PostProcessor::GetSampler(int kind, std::optional<uint32_t> id) {
    switch (kind) {
        case SamplerEffectBase::kChainInput:
            return mChainInput.get();
        case SamplerEffectBase::kBloom:
            // The bloom parameters are read at creation alone. Changes made later take effect
            // after a Reset, when the next request makes a new sampler.
            if (!mBloom)
                mBloom = std::make_unique<BloomSampler>(mRenderer, mBloomParams.absolute, mBloomParams.width,
                                                        mBloomParams.height, mBloomParams.rgb);
            return mBloom.get();
        case SamplerEffectBase::kSamplerEffect: {
            // A missing id is treated like an unknown one: reported, with null returned.
            SamplerEffect* found = id ? FindSamplerEffect(*id) : nullptr;
            ORVU_ASSERT_TEXT(found, "s_it != mSamplerEffectMap.end()");
            return found;
        }
        case SamplerEffectBase::kTexture: {
            TextureSampler* found = id ? FindTextureSampler(*id) : nullptr;
            ORVU_ASSERT_TEXT(found, "t_it != mTextureSamplerMap.end()");
            return found;
        }
        case SamplerEffectBase::kOverlay:
            if (!mOverlay) mOverlay = std::make_unique<OverlaySampler>(mRenderer);
            return mOverlay.get();
        default:
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%u is not a valid SamplerEffectBase",
                static_cast<unsigned>(kind));
            ORVU_ASSERT_TEXT(false, "false");
            return nullptr;
    }
}

bool PostProcessor::EnablePostProcessEffect(uint32_t id, bool on) {
    ORVU_ASSERT_TEXT(id & kEffectIdBit, "effect_id & 0x80000000");
    auto found = mNodes.find(id & ~kEffectIdBit);
    // False means the effect has not been linked or made the base. An effect that is already in
    // the requested state, or is not valid, still gives true.
    if (found == mNodes.end()) return false;
    EffectChainNode* node = found->second;
    // Stopping here keeps a repeated request from inserting the effect twice or calling Retain or
    // Release again.
    if (node->enabled == on) return true;
    node->enabled = on;
    PostProcessEffect* effect = node->effect;
    // The flag stays set on the node, but an invalid effect never enters the chain.
    if (!effect->IsValid()) return true;
    if (on) {
        effect->Retain(mActiveUniforms, mActiveTextureSamplers);
        // The position is the number of enabled, valid effects ahead of this node in tree order.
        // With links A, B, C, D and A and C enabled, B goes in at 1 and D at 2. The node's own
        // flag is already set, but the loop stops before counting it.
        size_t index = 0;
        for (const EffectChainNode* link : mLinks) {
            if (link == node) break;
            if (link->enabled && link->effect->IsValid()) ++index;
        }
        // The clamp keeps the iterator within the chain should the links count more effects than
        // it holds.
        mEnabledChain.insert(mEnabledChain.begin() + static_cast<std::ptrdiff_t>(std::min(index, mEnabledChain.size())),
                             effect);
        // An effect waits in at most one of mRetain and mRelease, so a later switch replaces the
        // earlier one.
        std::erase(mRelease, effect);
        mRetain.push_back(effect);
    } else {
        effect->Release(mActiveUniforms, mActiveTextureSamplers);
        std::erase(mEnabledChain, effect);
        std::erase(mRetain, effect);
        mRelease.push_back(effect);
    }
    return true;
}

void PostProcessor::SetBasePostProcessEffect(uint32_t id) {
    ORVU_ASSERT_TEXT(id & kEffectIdBit, "effect_id & 0x80000000");
    PostProcessEffect* effect = FindEffect(id);
    // The base is accepted while nothing is linked; later calls are ignored until Reset empties
    // mLinks.
    if (!mLinks.empty() || !effect) return;
    auto node = std::make_unique<EffectChainNode>();
    node->effect = effect;
    node->id = id & ~kEffectIdBit;
    // The root mark ends the walk up the tree. The node starts disabled, so even the base has to
    // be enabled before it joins the chain.
    node->root = true;
    // mLinks and mNodes hold raw pointers and mOwnedNodes owns the node; moving the unique_ptr
    // does not move the node itself.
    mLinks.push_back(node.get());
    mNodes[node->id] = node.get();
    mOwnedNodes.push_back(std::move(node));
}

bool PostProcessor::Link(uint32_t source, uint32_t target, bool after) {
    ORVU_ASSERT_TEXT((source & kEffectIdBit) && (target & kEffectIdBit),
                     "src_effect_id & 0x80000000 && trg_effect_id & 0x80000000");
    PostProcessEffect* effect = FindEffect(source);
    auto parent = mNodes.find(target & ~kEffectIdBit);
    // The target must already have a node, so scripts have to link outwards from the base.
    if (!effect || !FindEffect(target) || parent == mNodes.end()) return false;
    auto node = std::make_unique<EffectChainNode>();
    node->effect = effect;
    node->id = source & ~kEffectIdBit;
    node->parent = parent->second;
    node->depth = static_cast<uint16_t>(parent->second->depth + 1);
    node->after = after;
    mLinks.push_back(node.get());
    mNodes[node->id] = node.get();
    mOwnedNodes.push_back(std::move(node));
    // Order depends on the nodes' paths, which a new leaf does not alter, so earlier nodes keep
    // their relative order. The new node is disabled, so mEnabledChain needs no update.
    std::stable_sort(mLinks.begin(), mLinks.end(), ChainOrderBefore);
    return true;
}

void PostProcessor::SetColourCubeSamplerEffect(uint32_t id) {
    // An unknown id leaves the previous choice in place.
    if (SamplerEffect* effect = FindSamplerEffect(id)) mColourCube = effect;
}

void PostProcessor::SetBloomSamplerParams(int absolute, float width, float height, bool rgb) {
    mBloomParams = BloomParams{absolute, width, height, rgb};
}

void PostProcessor::Reset() {
    // Moving the unique_ptrs keeps the objects at their addresses, so pointers already copied for
    // drawing stay valid. Appending lets a second Reset before the next caching add to what the
    // first one dropped.
    for (auto& [hash, uniform] : mUniforms) mDropped.uniforms.push_back(std::move(uniform));
    for (auto& uniform : mReplacedUniforms) mDropped.uniforms.push_back(std::move(uniform));
    for (auto& [id, sampler] : mSamplerEffects) mDropped.samplers.push_back(std::move(sampler));
    for (auto& [id, sampler] : mTextureSamplers) mDropped.samplers.push_back(std::move(sampler));
    // The move leaves the pointer null, so GetSampler makes a new sampler on the next request.
    if (mBloom) mDropped.samplers.push_back(std::move(mBloom));
    if (mOverlay) mDropped.samplers.push_back(std::move(mOverlay));
    for (auto& [id, effect] : mEffects) mDropped.effects.push_back(std::move(effect));
    for (auto& node : mOwnedNodes) mDropped.nodes.push_back(std::move(node));
    // The maps still hold emptied pointers after the moves, and the lists hold raw pointers to
    // dropped objects, so both are cleared.
    mUniforms.clear();
    mReplacedUniforms.clear();
    mSamplerEffects.clear();
    mTextureSamplers.clear();
    mEffects.clear();
    mOwnedNodes.clear();
    mNodes.clear();
    mLinks.clear();
    mEnabledChain.clear();
    mRetain.clear();
    mRelease.clear();
    mActiveUniforms.clear();
    mActiveTextureSamplers.clear();
    // The colour cube named a sampler effect that is gone.
    mColourCube = nullptr;
    mSamplerEffectCounter = mTextureSamplerCounter = mEffectCounter = 0;
    mResetPending = true;
    mChanged = true;
}

PostProcessEffect* PostProcessor::FindEffect(uint32_t id) const {
    // The bit is required: id 3 finds nothing even when effect 3 exists, because a plain 3 names a
    // sampler effect.
    return (id & kEffectIdBit) ? Find(mEffects, id & ~kEffectIdBit) : nullptr;
}
SamplerEffect* PostProcessor::FindSamplerEffect(uint32_t id) const { return Find(mSamplerEffects, id); }
TextureSampler* PostProcessor::FindTextureSampler(uint32_t id) const { return Find(mTextureSamplers, id); }
UniformVariable* PostProcessor::FindUniform(uint32_t hash) const { return Find(mUniforms, hash); }
