#include "game/components/animstatecomponent.h"

#include <algorithm>
#include <cmath>
#include <lua.hpp>

#include "animlib/animationfile.h"
#include "util/stringbuilder.h"

#include "animlib/animation.h"
#include "animlib/animmanager.h"
#include "game/components/followercomponent.h"
#include "game/components/transformcomponent.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "util/tagset.h"

namespace {

constexpr float kScriptScale = 0.006666667f;  // scripts give scales in units of 1/150

}  // namespace

// Until it is attached the component holds a node that is never drawn.
AnimStateComponent::AnimStateComponent() : mNode(std::make_unique<AnimNode>(nullptr, false, false)) {}

AnimStateComponent::~AnimStateComponent() = default;

void AnimStateComponent::OnAttached() {
    mTransform = mEntity->GetComponent<TransformComponent>();
    mUITransform = mEntity->GetComponent<UITransformComponent>();
    Simulation* sim = mEntity->GetSimulation();
    AnimManager* manager = sim ? dynamic_cast<AnimManager*>(&sim->GetGame().GetAnimationService()) : nullptr;
    const TagSet& tags = mEntity->GetTags();
    const bool tagged = tags.GetCount() > 0 && tags.GetTags()[0] == AnimStateNode::kTag;
    // Whatever scripts set on the placeholder node before attaching is kept.
    std::unique_ptr<AnimNode> node = tagged ? std::make_unique<AnimStateNode>(manager, false)
                                            : std::make_unique<AnimNode>(manager, mTransform == nullptr);
    node->mLayer = mNode->mLayer;
    node->mPickOffset = mNode->mPickOffset;
    node->mOrientation = mNode->mOrientation;
    node->mHiddenLayers = mNode->mHiddenLayers;
    mNode = std::move(node);
    mNode->SetSimulation(sim);
    // Figures of the same sort depth keep an order that does not change from frame to frame.
    mNode->mSortTieBreaker = static_cast<uint16_t>(mEntity->GetGUID() & 0xFFFFu);
    if (mTransform) {
        if (SceneGraphNode* parent = mEntity->GetNode()) parent->AddChild(mNode.get(), false);
        mNode->mLayer = SceneGraphNode::kDefaultLayer;
        mNode->mScale = {kScriptScale, kScriptScale};
        mAnimateWhilePaused = false;
    } else {
        // A figure without a world transform is a user-interface figure, animated while paused.
        if (SceneGraphNode* parent = mEntity->GetUINode()) parent->AddChild(mNode.get(), false);
        mNode->mLayer = SceneGraphNode::kUILayer;
        mAnimateWhilePaused = true;
    }
    mNode->SetEffect(StandardEffect());
    RefreshNode();
    mAddColour = mNode->mColourParams.GetAddColour();
    mMultColour = mNode->mColourParams.GetMultColour();
    mScaleBaseline = mNode->mScale;
    mErosionBaseline = mNode->mErosionParams;
}

// --- Playback ---

void AnimStateComponent::StartAnimation(const HashedString& name) {
    if (!(name == mAnimation)) {
        mAnimation = name;
        mDirty |= kDirtyAnimation;
    }
    mDirty |= kDirtyMode;
}

void AnimStateComponent::PlayAnimation(const HashedString& name, bool loop) {
    mQueue.clear();
    mDirty &= ~kDirtyTime;
    mTime = mTimeAtSet = 0.0f;
    mQueuedMode = loop ? kLoop : kPlayOnce;
    StartAnimation(name);
    mMode = loop ? kLoop : kPlayOnce;
    RefreshNode();
}

void AnimStateComponent::PushAnimation(const HashedString& name, bool loop) {
    mQueuedMode = loop ? kLoop : kPlayOnce;
    if (mAnimation.GetHash() != 0)
        mQueue.push_back(name);
    else
        PlayAnimation(name, loop);
}

void AnimStateComponent::SetBankAndPlayAnimation(const std::string& bank, const HashedString& name, bool loop) {
    const HashedString hashed(bank.c_str());
    if (!(hashed == mBank)) {
        mBank = hashed;
        mBankText = bank;
        mDirty |= kDirtyBank;
    }
    PlayAnimation(name, loop);
}

void AnimStateComponent::SetBank(const std::string& bank) {
    const HashedString hashed(bank.c_str());
    if (hashed == mBank) return;
    mBank = hashed;
    mBankText = bank;
    mDirty |= kDirtyBank;
    RefreshNode();
}

void AnimStateComponent::SetBuild(const HashedString& build) {
    if (build == mBuild) return;
    mBuild = mDrawnBuild = build;
    mDirty |= kDirtyBuild;
    RefreshNode();
}

void AnimStateComponent::SetPercent(const HashedString& name, float fraction) {
    mMode = kPercent;
    StartAnimation(name);
    mDirty |= kDirtyTime;
    mTime = mTimeAtSet = fraction;
    RefreshNode();
}

void AnimStateComponent::SetTime(float seconds) {
    mTime = mTimeAtSet = WrapTime(seconds);
    mDirty |= kDirtyTime;
    RefreshNode();
}

void AnimStateComponent::SetFrame(int64_t frame) {
    if (frame < 0) frame = 0;
    if (const Animation* anim = CurrentAnimation(); anim && anim->frameCount > 0 && anim->frameRate > 0.0f) {
        const int64_t n = anim->frameCount;
        if (mMode == kPlayOnce && frame > n) frame = n;
        if (mMode == kLoop && frame >= 2 * n) frame = n + frame % n;
        mTime = static_cast<float>(frame) / anim->frameRate;
    } else {
        mTime = static_cast<float>(frame) * 0.033333335f;
    }
    mTimeAtSet = mTime;
    mDirty |= kDirtyTime;
    RefreshNode();
}

void AnimStateComponent::SetPaused(bool paused) {
    if (paused == mPaused) return;
    mDirty ^= kDirtyPaused;
    mPaused = paused;
    if (paused) {
        mTimeAtSet = mTime;
        mDirty |= kDirtyTime;
    }
}

void AnimStateComponent::SetDeltaTimeMultiplier(float multiplier) {
    if (multiplier == mDeltaTimeMultiplier) return;
    mDeltaTimeMultiplier = multiplier;
    mDirty |= kDirtyDeltaTimeMultiplier;
}

void AnimStateComponent::SetAnimateWhilePaused(bool on) {
    if (on == mAnimateWhilePaused) return;
    mAnimateWhilePaused = on;
    mDirty |= kDirtyAnimateWhilePaused;
}

bool AnimStateComponent::AnimDone() {
    const Animation* anim = CurrentAnimation();
    return anim && anim->TimeToFrame(mTime) >= static_cast<int64_t>(anim->frameCount);
}

float AnimStateComponent::GetCurrentAnimationLength() {
    const Animation* anim = CurrentAnimation();
    return anim ? anim->duration : 0.0f;
}

float AnimStateComponent::GetCurrentAnimationTime() {
    const Animation* anim = CurrentAnimation();
    if (mMode == kLoop && anim) return std::fmod(mTime, anim->duration);
    return mTime;
}

uint32_t AnimStateComponent::GetCurrentAnimationNumFrames() {
    const Animation* anim = CurrentAnimation();
    return anim ? anim->frameCount : 0;
}

uint32_t AnimStateComponent::GetCurrentAnimationFrame() {
    const Animation* anim = CurrentAnimation();
    return anim ? anim->GetFrameIndex(mMode, mTime) : 0xFFFFFFFFu;
}

float AnimStateComponent::WrapTime(float t) {
    const Animation* anim = CurrentAnimation();
    if (!anim) return t;
    const float d = anim->duration;
    if (mMode == kPlayOnce && t > d) return d;
    if (mMode == kLoop && t >= 2.0f * d && d > 0.0f) return std::fmod(t, d) + d;
    return t;
}

// --- Look ---

void AnimStateComponent::SetScale(float x, float y) {
    const float sx = x * kScriptScale, sy = y * kScriptScale;
    const bool changedX = !(sx == mNode->mScale.x), changedY = !(sy == mNode->mScale.y);
    if (!changedX && !changedY) return;
    if (changedX) mDirty |= kDirtyScaleX;
    if (changedY) mDirty |= kDirtyScaleY;
    mNode->mScale = {sx, sy};
}

void AnimStateComponent::SetOrientation(int32_t orientation, float degrees) {
    if (orientation == mNode->mOrientation && degrees == mNode->mOrientationAngle) return;
    mNode->mOrientation = orientation;
    mNode->mOrientationAngle = degrees;
    mDirty |= kDirtyOrientation;
}

void AnimStateComponent::Hide(uint32_t layer) {
    auto& hidden = mNode->mHiddenLayers;
    auto at = std::lower_bound(hidden.begin(), hidden.end(), layer);
    if (at == hidden.end() || *at != layer) hidden.insert(at, layer);
    mDirty |= kDirtyHiddenLayers;
}

void AnimStateComponent::Show(uint32_t layer) {
    auto& hidden = mNode->mHiddenLayers;
    auto at = std::lower_bound(hidden.begin(), hidden.end(), layer);
    if (at != hidden.end() && *at == layer) hidden.erase(at);
    mDirty |= kDirtyHiddenLayers;
}

// --- Facing and the node ---

int32_t MapLeaderFacing(int32_t model, int32_t c, int32_t own, int32_t transformFacing) {
    const int32_t keep = own == 8 ? transformFacing : own;
    if (c < 0 || c > 7) return model == 3 ? c : keep;
    switch (model) {
        case 0:  // two-faced
            if (c == 0 || c == 2) return c;
            if (c == 4 || c == 6) return 0;
            if (c == 5 || c == 7) return 2;
            return keep;
        case 1:  // four-faced
            if (c <= 3) return c;
            if (c == 4) return (own == 1 || own == 2) ? 1 : 0;
            if (c == 5) return (own == 0 || own == 1) ? 1 : 2;
            if (c == 6) return (own == 2 || own == 3) ? 3 : 0;
            return (own == 0 || own == 3) ? 3 : 2;
        case 2: {  // six-faced
            const bool right = own == 0 || own == 4 || own == 6;
            if (c == 1) return right ? 4 : 5;
            if (c == 3) return right ? 6 : 7;
            return c;
        }
        case 3:
            return c;
        default:
            return keep;
    }
}

int32_t AnimStateComponent::FollowedFacing() {
    const int32_t facing = mTransform->GetFacing();
    FollowerComponent* follower = mTransform->GetFollowerComponent();
    if (!follower || (mNode->mFollowFlags & AnimNode::kFollowOwnFacing)) return facing;
    Entity* leader = follower->GetLeader();
    auto* leaderAnim = leader ? static_cast<AnimStateComponent*>(leader->GetAnimStateComponent()) : nullptr;
    if (!leaderAnim) return facing;
    auto modelOf = [](const TransformComponent* t) {
        return t->GetPredictedFacingModel() >= 0 ? t->GetPredictedFacingModel() : t->GetFacingModel();
    };
    const int32_t model = modelOf(mTransform);
    if (leaderAnim->mTransform && modelOf(leaderAnim->mTransform) == model) return leaderAnim->mFacing;
    return MapLeaderFacing(model, leaderAnim->mFacing, mFacing, facing);
}

void AnimStateComponent::RefreshNode() {
    if (mTransform) {
        const int32_t facing = FollowedFacing();
        if (facing != mFacing) {
            mFacing = facing;
            if (mEntity)
                for (Entity* child : mEntity->GetChildren())
                    if (!child->IsRetired())
                        if (auto* anim = static_cast<AnimStateComponent*>(child->GetAnimStateComponent()))
                            anim->RefreshNode();
        }
    }
    mNode->SetBankAnimBuild(mAnimation, mBank, mDrawnBuild, static_cast<uint32_t>(mFacing),
                            static_cast<uint32_t>(mMode), mTime);
    mNode->InvalidateBounds();
}

void AnimStateComponent::CheckFacing() {
    if (mTransform && mTransform->GetFacing() != mFacing) RefreshNode();
}

void AnimStateComponent::Update(float dt, bool facingOnly) {
    if (mPaused || (mEntity && mEntity->IsSleeping())) return;
    if (facingOnly) {
        CheckFacing();
        return;
    }
    StepHaunt(dt);
    const Animation* anim = CurrentAnimation();
    const bool wasDone = anim && anim->TimeToFrame(mTime) >= static_cast<int64_t>(anim->frameCount);
    if (mMode != kPercent) {
        mTime += dt * mDeltaTimeMultiplier;
        // Whole numbers reached by sums of ticks land on the whole number.
        const float r = std::floor(mTime + 0.5f);
        if (std::fabs(mTime - r) < 0.001f) mTime = r;
    }
    CheckFacing();
    mTime = WrapTime(mTime);
    mNode->mTime = mTime;

    anim = CurrentAnimation();
    const bool justDone = anim && anim->TimeToFrame(mTime) >= static_cast<int64_t>(anim->frameCount) && !wasDone;
    const bool queueWasEmpty = mQueue.empty();
    if (!mQueue.empty() && (AnimDone() || mAnimation.GetHash() == 0)) {
        mDirty &= ~kDirtyTime;
        mTime = mTimeAtSet = 0.0f;
        const HashedString next = mQueue.front();
        mQueue.erase(mQueue.begin());
        StartAnimation(next);
        mMode = mQueuedMode;
        RefreshNode();
    }
    if (justDone && mEntity &&
        (mEntity->IsLocallySimulated() || (mEntity->CheckPredictionTags() && mEntity->LacksFixedTag()))) {
        mEntity->PushEvent("animover");
        if (queueWasEmpty && mQueuedMode == kPlayOnce) mEntity->PushEvent("animqueueover");
    }
}

void AnimStateComponent::PausedUpdate(float) {
    mNode->mTime = mTime;
    if (mTransform && mTransform->GetFacing() != mFacing) RefreshNode();
}

// --- Node settings ---

void AnimStateComponent::SetLayer(int32_t layer) {
    if (mNode->mLayer == layer) return;
    mNode->mLayer = layer;
    mDirty |= kDirtyLayer;
}

void AnimStateComponent::SetSortOrder(int8_t order) {
    if (mNode->GetSortOrder() == order) return;
    mNode->mSortOrder = order;
    mDirty |= kDirtySortOrder;
}

void AnimStateComponent::SetFinalOffset(int8_t offset) {
    if (mNode->GetFinalOffset() == offset) return;
    mNode->mFinalOffset = offset;
    mDirty |= kDirtyFinalOffset;
}

void AnimStateComponent::SetDepthTestEnabled(bool on) {
    if ((mNode->mDepthTest != 0) == on) return;
    mNode->mDepthTest = on ? 1 : 0;
    mDirty ^= kDirtyDepthTest;
}

void AnimStateComponent::SetDepthWriteEnabled(bool on) {
    if ((mNode->mDepthWrite != 0) == on) return;
    mNode->mDepthWrite = on ? 1 : 0;
    mDirty ^= kDirtyDepthWrite;
}

void AnimStateComponent::SetDepthBias(float bias) {
    if (mNode->mDepthBias == bias) return;
    mNode->mDepthBias = bias;
    mDirty |= kDirtyDepthBias;
}

void AnimStateComponent::SetRayTestOnBB(bool on) {
    if (mRayTestOnBB == on) return;
    mRayTestOnBB = on;
    mDirty ^= kDirtyRayTestOnBB;
}

void AnimStateComponent::SetManualBB(float x, float y, float w, float h) {
    mManualBBMin = Vector3(x - w * 0.5f, y - h * 0.5f, 0.0f);
    mManualBBMax = Vector3(x + w * 0.5f, y + h * 0.5f, 0.0f);
    mManualBBSet = true;
    mDirty |= kDirtyManualBB;
}

void AnimStateComponent::SetHaunted(float target) {
    if ((target == 0.0f) == (mHauntTarget == 0.0f)) return;
    mDirty ^= kDirtyHaunted;
    mHauntTarget = target;
}

void AnimStateComponent::StepHaunt(float dt) {
    if (mHauntAmount < mHauntTarget)
        mHauntAmount = std::min(mHauntTarget, mHauntAmount + dt);
    else if (mHauntAmount > mHauntTarget)
        mHauntAmount = std::max(mHauntTarget, mHauntAmount - dt);
    mNode->mHaunt = mHauntAmount;
}

void AnimStateComponent::SetErosionParams(float x, float y, float z) {
    const Vector3& old = mNode->mErosionParams;
    if (old.x == x && old.y == y && old.z == z) return;
    if (old.x != x) mDirty |= kDirtyErosionX;
    if (old.y != y || old.z != z) mDirty |= kDirtyErosionYZ;
    mNode->mErosionParams = Vector3(x, y, z);
}

void AnimStateComponent::UseColourCube(bool on) {
    if (mUITransform) mNode->mUseColourCube = on ? 1 : 0;
}

void AnimStateComponent::SetWorldSpaceAmbientLightPos(float x, float y, float z) {
    if (mUITransform) mNode->mWorldSpaceAmbientLightPos = Vector3(x, y, z);
}

void AnimStateComponent::SetUILightParams(float x, float y, float z, float w) {
    if (mUITransform) mNode->mUILightParams = Vector4(x, y, z, w);
}

// --- Colours ---

uint16_t AnimStateComponent::HueUnits(float h) {
    return static_cast<uint16_t>(static_cast<uint32_t>((h - std::floor(h)) * 64800.0f + 0.5f));
}

uint16_t AnimStateComponent::ChannelUnits(float v) {
    // NaN is treated as 0.
    const float scaled = v * 255.0f + 0.5f;
    return static_cast<uint16_t>(scaled > 0.0f ? std::min(scaled, 65535.0f) : 0.0f);
}

uint8_t AnimStateComponent::ByteUnits(float v) {
    const float scaled = v * 255.0f + 0.5f;
    return static_cast<uint8_t>(scaled > 0.0f ? std::min(scaled, 255.0f) : 0.0f);
}

void AnimStateComponent::SetAddColour(PackedColour colour) {
    if (colour == mAddColour) return;
    mAddColour = colour;
    mNode->mColourParams.SetAddColour((mOverrideFlags & kOverrideHighlight) ? mHighlightColour : colour);
    mDirty |= kDirtyAddColour;
}

void AnimStateComponent::SetMultColour(PackedColour colour) {
    if (colour == mMultColour) return;
    mMultColour = colour;
    ApplyMultColour();
    mDirty |= kDirtyMultColour;
}

void AnimStateComponent::SetHue(float h) {
    const uint16_t hue = HueUnits(h);
    if (hue == mHue) return;
    mHue = hue;
    mNode->mColourParams.SetHue((mOverrideFlags & kOverrideHue) ? mOverrideHue : hue);
    mDirty |= kDirtyHue;
}

void AnimStateComponent::SetSaturation(float v) {
    const uint16_t value = ChannelUnits(v);
    if (value == mSaturation) return;
    mSaturation = value;
    mNode->mColourParams.SetSaturation((mOverrideFlags & kOverrideSaturation) ? mOverrideSaturation : value);
    mDirty |= kDirtySaturation;
}

void AnimStateComponent::SetBrightness(float v) {
    const uint16_t value = ChannelUnits(v);
    if (value == mBrightness) return;
    mBrightness = value;
    mNode->mColourParams.SetBrightness((mOverrideFlags & kOverrideBrightness) ? mOverrideBrightness : value);
    mDirty |= kDirtyBrightness;
}

void AnimStateComponent::SetHighlightColour(std::optional<PackedColour> colour) {
    if (colour) {
        if ((mOverrideFlags & kOverrideHighlight) && *colour == mHighlightColour) return;
        mHighlightColour = *colour;
        mOverrideFlags |= kOverrideHighlight;
        mNode->mColourParams.SetAddColour(*colour);
        return;
    }
    if (!(mOverrideFlags & kOverrideHighlight)) return;
    mOverrideFlags &= static_cast<uint8_t>(~kOverrideHighlight);
    mNode->mColourParams.SetAddColour(mAddColour);
}

void AnimStateComponent::OverrideMultColour(std::optional<PackedColour> colour) {
    if (colour) {
        if ((mOverrideFlags & kOverrideMult) && *colour == mOverrideMultColour) return;
        mOverrideMultColour = *colour;
        mOverrideFlags |= kOverrideMult;
        ApplyMultColour();
        return;
    }
    if (!(mOverrideFlags & kOverrideMult)) return;
    mOverrideFlags &= static_cast<uint8_t>(~kOverrideMult);
    ApplyMultColour();
}

void AnimStateComponent::OverrideChannel(std::optional<float> value, uint8_t bit, uint16_t& stored, uint16_t base,
                                         bool (ColourParams::*setter)(uint16_t), uint16_t (*convert)(float)) {
    if (value) {
        const uint16_t units = convert(*value);
        if ((mOverrideFlags & bit) && units == stored) return;
        stored = units;
        mOverrideFlags |= bit;
        (mNode->mColourParams.*setter)(units);
        return;
    }
    if (!(mOverrideFlags & bit)) return;
    mOverrideFlags &= static_cast<uint8_t>(~bit);
    (mNode->mColourParams.*setter)(base);
}

void AnimStateComponent::OverrideHue(std::optional<float> h) {
    OverrideChannel(h, kOverrideHue, mOverrideHue, mHue, &ColourParams::SetHue, &HueUnits);
}
void AnimStateComponent::OverrideSaturation(std::optional<float> v) {
    OverrideChannel(v, kOverrideSaturation, mOverrideSaturation, mSaturation, &ColourParams::SetSaturation,
                    &ChannelUnits);
}
void AnimStateComponent::OverrideBrightness(std::optional<float> v) {
    OverrideChannel(v, kOverrideBrightness, mOverrideBrightness, mBrightness, &ColourParams::SetBrightness,
                    &ChannelUnits);
}

void AnimStateComponent::OverrideShade(float v) {
    mShade = ByteUnits(v);
    ApplyMultColour();
}

void AnimStateComponent::ApplyMultColour() {
    const PackedColour source = (mOverrideFlags & kOverrideMult) ? mOverrideMultColour : mMultColour;
    PackedColour shown = source;
    if (mShade != 255) {
        auto shade = [this](uint8_t channel) {
            return static_cast<uint8_t>(static_cast<float>(channel) * static_cast<float>(mShade) / 255.0f + 0.5f);
        };
        shown.r = shade(source.r);
        shown.g = shade(source.g);
        shown.b = shade(source.b);
    }
    mNode->mColourParams.SetMultColour(shown);
}

void AnimStateComponent::SetLightOverride(float v) {
    const uint8_t light = ByteUnits(v);
    if (light == mNode->mLightOverride) return;
    mNode->mLightOverride = light;
    mDirty |= kDirtyLightOverride;
}

// --- Symbols ---

void AnimStateComponent::HideSymbol(const HashedString& symbol) { MarkSymbols(mNode->HideSymbol(symbol.GetHash())); }

void AnimStateComponent::ShowSymbol(const HashedString& symbol) {
    MarkSymbols(mNode->ClearSymbolFlags(symbol.GetHash(), SymbolOverride::kHidden));
}

void AnimStateComponent::SetSymbolExchange(const HashedString& a, const HashedString& b) {
    mNode->SetSymbolExchange(a, b);
    mDirty |= kDirtySymbols;
}

void AnimStateComponent::SetMultiSymbolExchange(const HashedString& a, const HashedString& b) {
    mNode->SetMultiSymbolExchange(a, b);
    mDirty |= kDirtySymbols;
}

void AnimStateComponent::ClearSymbolExchanges() {
    mNode->ClearSymbolExchanges();
    mDirty |= kDirtySymbols;
}

void AnimStateComponent::SetSymbolAddColour(const HashedString& symbol, PackedColour colour) {
    MarkSymbols(mNode->SetSymbolAddColour(symbol.GetHash(), colour));
}

void AnimStateComponent::SetSymbolMultColour(const HashedString& symbol, PackedColour colour) {
    MarkSymbols(mNode->SetSymbolMultColour(symbol.GetHash(), colour));
}

void AnimStateComponent::SetSymbolHue(const HashedString& symbol, float h) {
    MarkSymbols(mNode->SetSymbolHue(symbol.GetHash(), HueUnits(h)));
}

void AnimStateComponent::SetSymbolSaturation(const HashedString& symbol, float v) {
    MarkSymbols(mNode->SetSymbolSaturation(symbol.GetHash(), ChannelUnits(v)));
}

void AnimStateComponent::SetSymbolBrightness(const HashedString& symbol, float v) {
    MarkSymbols(mNode->SetSymbolBrightness(symbol.GetHash(), ChannelUnits(v)));
}

void AnimStateComponent::SetSymbolLightOverride(const HashedString& symbol, float v) {
    MarkSymbols(mNode->SetSymbolLightOverride(symbol.GetHash(), ByteUnits(v)));
}

void AnimStateComponent::SetSymbolBloom(const HashedString& symbol) {
    MarkSymbols(mNode->SetSymbolBloom(symbol.GetHash()));
}

void AnimStateComponent::ClearSymbolBloom(const HashedString& symbol) {
    MarkSymbols(mNode->ClearSymbolFlags(symbol.GetHash(), SymbolOverride::kBloom));
}

const SymbolOverride* AnimStateComponent::ColourRecord(const HashedString& symbol) const {
    const SymbolOverride* record = mNode->GetSymbolOverrides().Find(symbol.GetHash());
    return record && (record->mFlags & SymbolOverride::kColour) ? record : nullptr;
}

PackedColour AnimStateComponent::GetSymbolAddColour(const HashedString& symbol) const {
    const SymbolOverride* record = ColourRecord(symbol);
    return record ? record->mColourParams.GetAddColour() : ColourParams().GetAddColour();
}

PackedColour AnimStateComponent::GetSymbolMultColour(const HashedString& symbol) const {
    const SymbolOverride* record = ColourRecord(symbol);
    return record ? record->mColourParams.GetMultColour() : ColourParams().GetMultColour();
}

Vector3 AnimStateComponent::GetSymbolHSB(const HashedString& symbol) const {
    const SymbolOverride* record = ColourRecord(symbol);
    if (!record) return Vector3(0.0f, 1.0f, 1.0f);
    const ColourParams& c = record->mColourParams;
    return Vector3(static_cast<float>(c.GetHue()) / 64800.0f, static_cast<float>(c.GetSaturation()) / 255.0f,
                   static_cast<float>(c.GetBrightness()) / 255.0f);
}

// --- Effects ---

ResourceHandle AnimStateComponent::FindEffect(uint32_t nameHash) const {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    auto* renderer = sim ? dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService()) : nullptr;
    EffectManager* effects = renderer ? renderer->GetEffectManager() : nullptr;
    return effects ? effects->FindHandle(nameHash) : INVALID_RESOURCE_HANDLE;
}

ResourceHandle AnimStateComponent::StandardEffect() const {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    if (!sim) return INVALID_RESOURCE_HANDLE;
    if (mTransform) {
        auto* manager = dynamic_cast<AnimManager*>(&sim->GetGame().GetAnimationService());
        return manager ? manager->GetEffect(AnimManager::kAnimEffect) : INVALID_RESOURCE_HANDLE;
    }
    auto* game = dynamic_cast<GameRenderer*>(&sim->GetGame().GetRenderService());
    return game ? game->mUIAnimEffect : INVALID_RESOURCE_HANDLE;
}

namespace {

HashedString EffectName(const char* name) {
    HashedString effect;
    if (name && *name) effect.InitRegistered(name);
    return effect;
}

}  // namespace

void AnimStateComponent::SetDefaultEffectHandle(const char* name) {
    const HashedString effect = EffectName(name);
    if (effect == mDefaultEffect) return;
    const ResourceHandle handle = effect.GetHash() != 0 ? FindEffect(effect.GetHash()) : INVALID_RESOURCE_HANDLE;
    mNode->SetEffect(handle != INVALID_RESOURCE_HANDLE ? handle : StandardEffect());
    mDefaultEffect = effect;
    mDirty |= kDirtyDefaultEffect;
}

void AnimStateComponent::SetBloomEffectHandle(const char* name) {
    const HashedString effect = EffectName(name);
    if (effect == mBloomEffect) return;
    ResourceHandle h = INVALID_RESOURCE_HANDLE;
    if (effect.GetHash() != 0) {
        h = FindEffect(effect.GetHash());
        ORVU_ASSERT(h != INVALID_RESOURCE_HANDLE);
        if (h == INVALID_RESOURCE_HANDLE) return;
    }
    mNode->SetBloomEffect(h);
    mBloomEffect = effect;
    mDirty |= kDirtyBloomEffect;
}

// --- Debugging and history ---

namespace {

const char* FacingWord(int32_t facing) {
    static const char* const kWords[] = {"right",   "up",         "left",      "down", "up-right",
                                         "up-left", "down-right", "down-left", "none"};
    return facing >= 0 && facing <= 8 ? kWords[facing] : "??";
}

}  // namespace

void AnimStateComponent::GetDebugString(StringBuilder& builder) {
    if (!mNode) return;
    builder.Append("bank: ").Append(mBank.GetString()).Append(" build: ").Append(mBuild.GetString());
    builder.Append(" anim: ").Append(mAnimation.GetString()).Append(" ");
    if (const Animation* anim = CurrentAnimation()) {
        builder.Append(anim->owner ? anim->owner->GetPath().c_str() : "").Append(":").AppendString(anim->name);
        builder.Append(" Frame: ")
            .AppendUInt(anim->GetFrameIndex(mMode, mTime))
            .Append("/")
            .AppendUInt(anim->frameCount);
        builder.Append(" Facing: ").AppendInt(mFacing).Append(":").Append(FacingWord(mFacing));
    } else {
        builder.Append(" Anim missing! ");
    }
    if (!mNode->GetBuild()) builder.Append(" Build missing! ");
}

int AnimStateComponent::GetHistoryData(lua_State* L) {
    if (mBankText.empty())
        lua_pushnil(L);
    else
        lua_pushstring(L, mBankText.c_str());
    const Animation* anim = CurrentAnimation();
    if (anim)
        lua_pushstring(L, anim->name.c_str());
    else
        lua_pushnil(L);
    lua_pushnumber(L, static_cast<lua_Number>(anim ? anim->GetFrameIndex(mMode, mTime) : 0xFFFFFFFFu));
    lua_pushnumber(L, mNode->mOrientation);
    lua_pushnumber(L, mNode->mScale.x * 150.0f);
    lua_pushnumber(L, mNode->mScale.y * 150.0f);
    return 6;
}
