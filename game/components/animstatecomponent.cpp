#include "game/components/animstatecomponent.h"

#include <algorithm>
#include <cmath>

#include "animlib/animation.h"
#include "animlib/animmanager.h"
#include "game/components/transformcomponent.h"
#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"

namespace {

constexpr float kScriptScale = 0.006666667f;  // scripts give scales in units of 1/150

}  // namespace

void AnimStateComponent::OnAttached() {
    mTransform = mEntity->GetComponent<TransformComponent>();
    if (Simulation* sim = mEntity->GetSimulation())
        mNode.SetManager(dynamic_cast<AnimManager*>(&sim->GetGame().GetAnimationService()));
    mNode.mScale = {kScriptScale, kScriptScale};
    // A figure without a world transform is a user-interface figure, animated while paused.
    mAnimateWhilePaused = mTransform == nullptr;
    RefreshNode();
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
    const bool changedX = !(sx == mNode.mScale.x), changedY = !(sy == mNode.mScale.y);
    if (!changedX && !changedY) return;
    if (changedX) mDirty |= kDirtyScaleX;
    if (changedY) mDirty |= kDirtyScaleY;
    mNode.mScale = {sx, sy};
}

void AnimStateComponent::SetOrientation(int32_t orientation, float degrees) {
    if (orientation == mNode.mOrientation && degrees == mNode.mOrientationAngle) return;
    mNode.mOrientation = orientation;
    mNode.mOrientationAngle = degrees;
    mDirty |= kDirtyOrientation;
}

void AnimStateComponent::Hide(uint32_t layer) {
    auto& hidden = mNode.mHiddenLayers;
    auto at = std::lower_bound(hidden.begin(), hidden.end(), layer);
    if (at == hidden.end() || *at != layer) hidden.insert(at, layer);
    mDirty |= kDirtyHiddenLayers;
}

void AnimStateComponent::Show(uint32_t layer) {
    auto& hidden = mNode.mHiddenLayers;
    auto at = std::lower_bound(hidden.begin(), hidden.end(), layer);
    if (at != hidden.end() && *at == layer) hidden.erase(at);
    mDirty |= kDirtyHiddenLayers;
}

// --- Facing and the node ---

void AnimStateComponent::RefreshNode() {
    if (mTransform) {
        // A followed leader's facing is taken over once Followers replicate their flags.
        const int32_t facing = mTransform->GetFacing();
        if (facing != mFacing) {
            mFacing = facing;
            if (mEntity)
                for (Entity* child : mEntity->GetChildren())
                    if (!child->IsRetired())
                        if (auto* anim = static_cast<AnimStateComponent*>(child->GetAnimStateComponent()))
                            anim->RefreshNode();
        }
    }
    mNode.SetBankAnimBuild(mAnimation, mBank, mDrawnBuild, static_cast<uint32_t>(mFacing), static_cast<uint32_t>(mMode),
                           mTime);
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
    mNode.mTime = mTime;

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
    mNode.mTime = mTime;
    if (mTransform && mTransform->GetFacing() != mFacing) RefreshNode();
}
