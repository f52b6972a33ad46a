#include "game/render/animnode.h"

#include "animlib/animmanager.h"

void AnimNode::SetBankAnimBuild(const HashedString& anim, const HashedString& bank, const HashedString& build,
                                uint32_t facing, uint32_t mode, float time) {
    const bool changed = !(anim == mAnimName) || !(bank == mBankName) || !(build == mBuildName) || facing != mFacing;
    mAnimName = anim;
    mBankName = bank;
    mBuildName = build;
    mFacing = facing;
    mPlayMode = mode;
    mTime = time;
    if (changed) Resolve();
}

void AnimNode::Resolve() {
    mAnim = nullptr;
    mBuild = nullptr;
    if (!mManager) return;
    mResolvedGeneration = mManager->GetUnloadGeneration();
    if (mAnimName.GetHash() != 0 && mBankName.GetHash() != 0)
        mAnim = mManager->FindAnimation(mBankName, mAnimName, static_cast<int>(mFacing));
    if (mBuildName.GetHash() != 0) mBuild = mManager->FindBuild(mBuildName);
}

const Animation* AnimNode::GetAnimation() {
    if (mManager && mManager->GetUnloadGeneration() != mResolvedGeneration) Resolve();
    return mAnim;
}

AnimBuild* AnimNode::GetBuild() {
    if (mManager && mManager->GetUnloadGeneration() != mResolvedGeneration) Resolve();
    return mBuild;
}
