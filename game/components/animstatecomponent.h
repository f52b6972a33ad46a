#pragma once
// The AnimState component: which bank, animation, build, facing, play mode and time its entity's
// animation node shows. It advances the time each update, plays queued animations one after the
// other, pushes "animover" and "animqueueover", takes the facing from the entity's Transform and
// records every change in the dirty bits its network state sends.
#include <cstdint>
#include <string>
#include <vector>

#include "game/render/animnode.h"
#include "mathlib/vector.h"
#include "simlib/animationstate.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class TransformComponent;
struct lua_State;

class AnimStateComponent : public cComponent, public AnimationState {
public:
    static constexpr uint32_t kComponentID = 0x1F59DA00;  // "AnimState"

    enum Mode : int32_t { kPlayOnce = 0, kLoop = 1, kPercent = 2 };
    enum : uint32_t {
        kDirtyMode = 0x1,
        kDirtyAnimation = 0x2,
        kDirtyTime = 0x4,
        kDirtyBuild = 0x8,
        kDirtyBank = 0x10,
        kDirtyPaused = 0x20,
        kDirtyHiddenLayers = 0x80,
        kDirtyAnimateWhilePaused = 0x100,
        kDirtyScaleX = 0x200,
        kDirtyScaleY = 0x400,
        kDirtyOrientation = 0x1000,
        kDirtyDeltaTimeMultiplier = 0x8000,
    };

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "AnimState"; }
    void OnAttached() override;
    void Update(float dt) override { Update(dt, false); }
    void StaticUpdate(float dt) override { Update(dt, !mAnimateWhilePaused); }
    void PausedUpdate(float dt) override;

    AnimNode* GetNode() { return &mNode; }
    const AnimNode* GetNode() const override { return &mNode; }
    Vector3 GetPickOffset(const Vector3& position) const override { return mNode.GetPickOffset(position); }

    // --- Playback ---
    void PlayAnimation(const HashedString& name, bool loop);
    void PushAnimation(const HashedString& name, bool loop);
    void SetBankAndPlayAnimation(const std::string& bank, const HashedString& name, bool loop);
    void SetBank(const std::string& bank);
    void SetBuild(const HashedString& build);
    void SetPercent(const HashedString& name, float fraction);
    void SetTime(float seconds);
    void SetFrame(int64_t frame);
    void SetPaused(bool paused);
    void SetDeltaTimeMultiplier(float multiplier);
    void SetAnimateWhilePaused(bool on);
    bool AnimDone();
    bool IsCurrentAnimation(const HashedString& name) const { return mAnimation == name; }
    float GetCurrentAnimationLength();
    float GetCurrentAnimationTime();
    uint32_t GetCurrentAnimationNumFrames();
    uint32_t GetCurrentAnimationFrame();
    float GetTime() const { return mTime; }
    int32_t GetMode() const { return mMode; }
    int32_t GetFacing() const { return mFacing; }
    bool IsPaused() const { return mPaused; }
    const HashedString& GetBuild() const { return mBuild; }
    const std::string& GetCurrentBankName() const { return mBankText; }
    size_t GetQueueLength() const { return mQueue.size(); }

    // --- Look ---
    void SetScale(float x, float y);
    void SetOrientation(int32_t orientation, float degrees);
    // Layers by name hash; the node keeps the hidden ones sorted.
    void Hide(uint32_t layer) override;
    void Show(uint32_t layer) override;
    const std::vector<uint32_t>& GetHiddenLayers() const { return mNode.mHiddenLayers; }

    // Picks the facing and hands the node what to show.
    void RefreshNode();
    // The node draws again although no facing applies.
    void MarkNodeDirty() { ++mNodeDirtyMarks; }
    void Update(float dt, bool facingOnly);

    uint32_t GetDirty() const { return mDirty; }
    void ClearDirtyBits() { mDirty = 0; }
    int mNodeDirtyMarks = 0;

private:
    const Animation* CurrentAnimation() { return mNode.GetAnimation(); }
    float WrapTime(float t);
    void CheckFacing();
    void StartAnimation(const HashedString& name);

    float mTime = 0.0f;
    float mDeltaTimeMultiplier = 1.0f;
    HashedString mAnimation;
    HashedString mBank;
    std::string mBankText;
    HashedString mBuild;
    HashedString mDrawnBuild;
    int32_t mMode = kPlayOnce;
    int32_t mQueuedMode = kLoop;
    bool mPaused = false;
    uint32_t mDirty = 0;
    float mTimeAtSet = 0.0f;
    std::vector<HashedString> mQueue;
    int32_t mFacing = 8;
    TransformComponent* mTransform = nullptr;
    bool mAnimateWhilePaused = false;
    AnimNode mNode;
};
