#pragma once
// The scene node of an animated figure: the bank, animation, facing and build it shows, the time
// and play mode its AnimState hands it, and the look of the figure (scale, orientation, hidden
// layers). It resolves the animation and build by name through the animation manager and
// resolves them again when the manager has unloaded archives since, so it never keeps pointers
// into an archive that is gone.
#include <cstdint>
#include <vector>

#include "mathlib/vector.h"
#include "simlib/scenegraphnode.h"
#include "util/hashedstring.h"

class AnimBuild;
class AnimManager;
struct Animation;

class AnimNode : public SceneGraphNode {
public:
    static constexpr uint32_t kNoFacing = 8;

    // manager may be null (no animation data: nothing is ever found).
    explicit AnimNode(AnimManager* manager = nullptr) : mManager(manager) {}

    // The offset from an entity position to the point the node is ranked by when picked.
    virtual Vector3 GetPickOffset(const Vector3& position) const { return mPickOffset; }

    // What to show; the animation and build are looked up again when a name or the facing
    // changed.
    void SetBankAnimBuild(const HashedString& anim, const HashedString& bank, const HashedString& build,
                          uint32_t facing, uint32_t mode, float time);
    // The current animation and build (null when none was found); looked up again first when the
    // manager unloaded archives since the last look-up.
    const Animation* GetAnimation();
    AnimBuild* GetBuild();
    void SetManager(AnimManager* manager) {
        mManager = manager;
        Resolve();
    }

    uint32_t mFacing = kNoFacing;
    uint32_t mPlayMode = 0;
    float mTime = 0.0f;
    Vector2 mScale{1.0f, 1.0f};
    Vector3 mPickOffset;
    // 0 facing the camera, 1 lying on the ground, 2 lying on the ground turned with the camera.
    int32_t mOrientation = 0;
    float mOrientationAngle = 0.0f;
    std::vector<uint32_t> mHiddenLayers;  // sorted

    const HashedString& GetBankName() const { return mBankName; }
    const HashedString& GetAnimName() const { return mAnimName; }
    const HashedString& GetBuildName() const { return mBuildName; }

private:
    void Resolve();

    AnimManager* mManager;
    const Animation* mAnim = nullptr;
    AnimBuild* mBuild = nullptr;
    HashedString mBankName;
    HashedString mAnimName;
    HashedString mBuildName;
    uint32_t mResolvedGeneration = 0;
};
