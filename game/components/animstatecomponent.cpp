/*
 * Holds an entity's playback state (bank, build, animation, mode, time and facing) and hands it to
 * a scene graph node. The setters change that state and mark what changed in mDirty; those that
 * alter the picture then call RefreshNode, which settles the facing and passes everything to the
 * node. Update moves the clock, wraps it, starts queued animations and pushes the end events. A
 * placeholder node takes settings until OnAttached replaces it with one bound to the simulation.
 */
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
#include "simlib/entity.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "util/tagset.h"

// Until it is attached the component holds a node that is never drawn.
AnimStateComponent::AnimStateComponent() : mNode(std::make_unique<AnimNode>(nullptr, false, false)) {}

// Components go only with their entity, so the entity's pick provider never outlives it.
AnimStateComponent::~AnimStateComponent() = default;

void AnimStateComponent::OnAttached() {
    mTransform = mEntity->GetComponent<TransformComponent>();
    mUITransform = mEntity->GetComponent<UITransformComponent>();
    Simulation* sim = mEntity->GetSimulation();
    AnimManager* manager = sim ? dynamic_cast<AnimManager*>(&sim->GetGame().GetAnimationService()) : nullptr;
    const TagSet& tags = mEntity->GetTags();
    // Only the first tag is looked at, so an entity carrying kTag in a later place gets a plain
    // AnimNode.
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
        // The parent receives a plain pointer; mNode still owns the node.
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
    mEntity->SetRenderable(this);
    mNode->SetEffect(StandardEffect());
    RefreshNode();
    mAddColour = mNode->mColourParams.GetAddColour();
    mMultColour = mNode->mColourParams.GetMultColour();
    // Taken after the branches above, so a world figure's baseline already includes kScriptScale.
    mScaleBaseline = mNode->mScale;
    mErosionBaseline = mNode->mErosionParams;
}

// --- Playback ---

void AnimStateComponent::StartAnimation(const HashedString& name) {
    if (!(name == mAnimation)) {
        mAnimation = name;
        mDirty |= kDirtyAnimation;
    }
    // Marked even when the name is unchanged, so that restarting the same animation still counts
    // as a change. The caller sets mMode and refreshes the node.
    mDirty |= kDirtyMode;
}

void AnimStateComponent::PlayAnimation(const HashedString& name, bool loop) {
    mQueue.clear();
    // An explicit time set earlier no longer applies once the clock restarts at 0, so its mark is
    // dropped.
    mDirty &= ~kDirtyTime;
    mTime = mTimeAtSet = 0.0f;
    // Also needed when nothing is queued, because Update reads mQueuedMode to decide whether
    // "animqueueover" is due.
    mQueuedMode = loop ? kLoop : kPlayOnce;
    StartAnimation(name);
    mMode = loop ? kLoop : kPlayOnce;
    RefreshNode();
}

void AnimStateComponent::PushAnimation(const HashedString& name, bool loop) {
    // One mode serves the whole queue: the latest call decides how every entry still waiting will
    // play. The animation now playing keeps its own mMode.
    mQueuedMode = loop ? kLoop : kPlayOnce;
    if (mAnimation.GetHash() != 0)
        mQueue.push_back(name);
    else
        PlayAnimation(name, loop);
}

void AnimStateComponent::SetBankAndPlayAnimation(const std::string& bank, const HashedString& name, bool loop) {
    // The bank is changed before PlayAnimation, so that its single refresh sees the new bank and
    // animation together.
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
    // The node is given mDrawnBuild, not mBuild, so both have to change here.
    mBuild = mDrawnBuild = build;
    mDirty |= kDirtyBuild;
    RefreshNode();
}

// In this mode mTime holds a fraction, not seconds; Update doesn't advance it and WrapTime returns
// it unchanged.
void AnimStateComponent::SetPercent(const HashedString& name, float fraction) {
    mMode = kPercent;
    StartAnimation(name);
    mDirty |= kDirtyTime;
    mTime = mTimeAtSet = fraction;
    RefreshNode();
}

void AnimStateComponent::SetTime(float seconds) {
    // Wrapping depends on the current animation and mode, so choose those first; with no animation
    // the time is kept as given.
    mTime = mTimeAtSet = WrapTime(seconds);
    mDirty |= kDirtyTime;
    RefreshNode();
}

void AnimStateComponent::SetFrame(int64_t frame) {
    if (frame < 0) frame = 0;
    if (const Animation* anim = CurrentAnimation(); anim && anim->frameCount > 0 && anim->frameRate > 0.0f) {
        const int64_t n = anim->frameCount;
        // Frame n, one past the last index, stands for a finished animation. With n = 10, frame 25
        // becomes 10 when playing once, while in a loop 37 becomes 10 + 7 = 17, which still counts
        // as past the first pass.
        if (mMode == kPlayOnce && frame > n) frame = n;
        if (mMode == kLoop && frame >= 2 * n) frame = n + frame % n;
        mTime = static_cast<float>(frame) / anim->frameRate;
    } else {
        // Without a usable animation a rate of 30 frames a second is assumed, so frame 15 gives
        // 0.5 seconds.
        mTime = static_cast<float>(frame) * 0.033333335f;
    }
    mTimeAtSet = mTime;
    mDirty |= kDirtyTime;
    RefreshNode();
}

void AnimStateComponent::SetPaused(bool paused) {
    if (paused == mPaused) return;
    // Toggled rather than set: pausing and resuming before the mark is cleared cancel out. The
    // time mark set by the pause remains.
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

// A looping animation also counts as done from the end of its first pass, which is what lets a
// queue move on from a loop.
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
    // A looping mTime can run up to twice the duration, so it is folded back into a single pass
    // here.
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
    // A loop is kept in its second pass instead of returning to 0, so it stays "done" and Update
    // reports its end once. With d = 2, a time of 5 becomes 1 + 2 = 3, and 3 stays 3.
    if (mMode == kLoop && t >= 2.0f * d && d > 0.0f) return std::fmod(t, d) + d;
    return t;
}

// --- Facing and the node ---

int32_t MapLeaderFacing(int32_t model, int32_t c, int32_t own, int32_t transformFacing) {
    // Facing 8 means none, so the transform's facing stands in for it. The numbers are those named
    // in FacingWord, and c is the leader's facing.
    const int32_t keep = own == 8 ? transformFacing : own;
    if (c < 0 || c > 7) return model == 3 ? c : keep;
    switch (model) {
        case 0:  // two-faced
            // Diagonals fall to their right or left side; plain up and down say nothing about the
            // side, so the figure keeps its own.
            if (c == 0 || c == 2) return c;
            if (c == 4 || c == 6) return 0;
            if (c == 5 || c == 7) return 2;
            return keep;
        case 1:  // four-faced
            if (c <= 3) return c;
            // A diagonal lies between two of the four facings, and the one nearer the figure's own
            // facing wins. A leader facing up-right (4) turns a figure facing left (2) to up (1),
            // but one facing down (3) to right (0).
            if (c == 4) return (own == 1 || own == 2) ? 1 : 0;
            if (c == 5) return (own == 0 || own == 1) ? 1 : 2;
            if (c == 6) return (own == 2 || own == 3) ? 3 : 0;
            return (own == 0 || own == 3) ? 3 : 2;
        case 2: {  // six-faced
            // This model has no plain up or down, so they become the diagonal on the figure's own
            // side: up gives 4 for a figure facing right and 5 for one facing left. Any own facing
            // not listed here counts as left.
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

// Needs mTransform, which RefreshNode checks before calling. Without a leader that has an anim
// state, or with kFollowOwnFacing set, the transform's own facing is used.
int32_t AnimStateComponent::FollowedFacing() {
    const int32_t facing = mTransform->GetFacing();
    FollowerComponent* follower = mTransform->GetFollowerComponent();
    if (!follower || (mNode->mFollowFlags & AnimNode::kFollowOwnFacing)) return facing;
    Entity* leader = follower->GetLeader();
    auto* leaderAnim = leader ? static_cast<AnimStateComponent*>(leader->GetAnimStateComponent()) : nullptr;
    if (!leaderAnim) return facing;
    auto modelOf = [](const TransformComponent* t) {
        // A negative predicted model means there is no prediction, and the ordinary model is used.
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
            // Stored before the children are refreshed, because those that follow this figure read
            // mFacing from it. The refresh goes further down only where a child's facing changes
            // too.
            mFacing = facing;
            if (mEntity)
                for (Entity* child : mEntity->GetChildren())
                    if (!child->IsRetired())
                        if (auto* anim = static_cast<AnimStateComponent*>(child->GetAnimStateComponent()))
                            anim->RefreshNode();
        }
    } else if (mUITransform) {
        mFacing = mUITransform->GetFacing();
    }
    mNode->SetBankAnimBuild(mAnimation, mBank, mDrawnBuild, static_cast<uint32_t>(mFacing),
                            static_cast<uint32_t>(mMode), mTime);
    mNode->InvalidateBounds();
}

void AnimStateComponent::CheckFacing() {
    // The comparison is with the transform's facing, so a follower showing a different facing
    // taken from its leader is refreshed on each call and keeps up with the leader.
    if (mTransform && mTransform->GetFacing() != mFacing) RefreshNode();
    if (mUITransform && mUITransform->GetFacing() != mFacing) RefreshNode();
}

void AnimStateComponent::Update(float dt, bool facingOnly) {
    if (mPaused || (mEntity && mEntity->IsSleeping())) return;
    if (facingOnly) {
        CheckFacing();
        return;
    }
    StepHaunt(dt);
    if (mClientBuildOverrides && ResolveClientBuild()) RefreshNode();
    const Animation* anim = CurrentAnimation();
    // Sampled before the clock moves, so that justDone below is true only on the tick that crosses
    // the end.
    const bool wasDone = anim && anim->TimeToFrame(mTime) >= static_cast<int64_t>(anim->frameCount);
    if (mMode != kPercent) {
        mTime += dt * mDeltaTimeMultiplier;
        // While the time moves the frame may change, and with it the figure's box.
        const bool moving = (mMode == kLoop && anim && anim->frameCount > 1) || (mMode == kPlayOnce && !wasDone);
        // Whole numbers reached by sums of ticks land on the whole number.
        const float r = std::floor(mTime + 0.5f);
        if (std::fabs(mTime - r) < 0.001f) mTime = r;
        if (moving) mNode->InvalidateBounds();
    }
    CheckFacing();
    mTime = WrapTime(mTime);
    // A refresh in CheckFacing may have passed on the unwrapped time, so the node gets the wrapped
    // one here.
    mNode->mTime = mTime;

    anim = CurrentAnimation();
    // This and queueWasEmpty must be read before the queue is served, which resets mTime and
    // removes an entry.
    const bool justDone = anim && anim->TimeToFrame(mTime) >= static_cast<int64_t>(anim->frameCount) && !wasDone;
    const bool queueWasEmpty = mQueue.empty();
    // Hash 0 means nothing is playing, so the queue need not wait for an end.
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
        // When A ends with B queued, only "animover" is pushed; when B then ends with nothing left
        // and the mode is play once, both events are.
        if (queueWasEmpty && mQueuedMode == kPlayOnce) mEntity->PushEvent("animqueueover");
    }
}

// The clock stands still here, but the node still receives the time and a world figure still
// turns.
void AnimStateComponent::PausedUpdate(float) {
    mNode->mTime = mTime;
    if (mTransform && mTransform->GetFacing() != mFacing) RefreshNode();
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

// Returns bank, animation name, frame, orientation and the two scaled sizes. Missing texts are
// pushed as nil so that the later results keep their places, and a missing animation gives frame
// 4294967295.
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
