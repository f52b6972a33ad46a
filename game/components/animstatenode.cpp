// The AnimState's settings of its node: scale, orientation, hidden layers, scene layer and sort
// inputs, depth state, picking box, haunt, erosion and the interface figures' lights. Each setter
// sets its dirty bit only when the value changes (booleans flip theirs).
#include <algorithm>

#include "game/components/animstatecomponent.h"

// --- Look ---

void AnimStateComponent::SetScale(float x, float y) {
    // The scale is stored already multiplied by kScriptScale, so the comparison has to use the
    // scaled values. Each axis has its own bit because the network row can carry x, y or both.
    const float sx = x * kScriptScale, sy = y * kScriptScale;
    const bool changedX = !(sx == mNode->mScale.x), changedY = !(sy == mNode->mScale.y);
    if (!changedX && !changedY) return;
    if (changedX) mDirty |= kDirtyScaleX;
    if (changedY) mDirty |= kDirtyScaleY;
    mNode->mScale = {sx, sy};
}

void AnimStateComponent::SetOrientation(int32_t orientation, float degrees) {
    // Kind and angle share one bit; the row then sends the angle only when it is not zero.
    if (orientation == mNode->mOrientation && degrees == mNode->mOrientationAngle) return;
    mNode->mOrientation = orientation;
    mNode->mOrientationAngle = degrees;
    mDirty |= kDirtyOrientation;
}

void AnimStateComponent::Hide(uint32_t layer) {
    // lower_bound keeps the list ascending and free of duplicates, which the binary search in
    // HitTest relies on. Hiding 5 in {2, 9} gives {2, 5, 9}.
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

// --- Node settings ---

void AnimStateComponent::SetLayer(int32_t layer) {
    // The network row has 3 bits for this value, so it carries 0 to 7.
    if (mNode->mLayer == layer) return;
    mNode->mLayer = layer;
    mDirty |= kDirtyLayer;
}

void AnimStateComponent::SetSortOrder(int8_t order) {
    // Sent as order + 3 in 3 bits, so the range is -3 to 4: -3 goes out as 0 and 4 as 7.
    if (mNode->GetSortOrder() == order) return;
    mNode->mSortOrder = order;
    mDirty |= kDirtySortOrder;
}

void AnimStateComponent::SetFinalOffset(int8_t offset) {
    // Sent as offset + 7 in 4 bits, so the range is -7 to 8.
    if (mNode->GetFinalOffset() == offset) return;
    mNode->mFinalOffset = offset;
    mDirty |= kDirtyFinalOffset;
}

void AnimStateComponent::SetDepthTestEnabled(bool on) {
    // The early return is essential with a flipped bit: a repeated call would otherwise flip it
    // with no change behind it. Switching off and on again between two sends cancels out, leaving
    // nothing to send.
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
    // x and y are the centre of the box: (0, 100) with size 50 by 200 spans (-25, 0) to (25, 200).
    mManualBBMin = Vector3(x - w * 0.5f, y - h * 0.5f, 0.0f);
    mManualBBMax = Vector3(x + w * 0.5f, y + h * 0.5f, 0.0f);
    mManualBBSet = true;
    mDirty |= kDirtyManualBB;
}

void AnimStateComponent::SetHaunted(float target) {
    // Clients are sent only whether the target is non-zero, so only a crossing between zero and
    // non-zero counts.
    if ((target == 0.0f) == (mHauntTarget == 0.0f)) return;
    mDirty ^= kDirtyHaunted;
    mHauntTarget = target;
}

void AnimStateComponent::StepHaunt(float dt) {
    // The amount moves towards the target by dt, and the clamp stops it from overshooting: 0.9
    // with target 1 and dt 0.25 ends at 1, not 1.15.
    if (mHauntAmount < mHauntTarget)
        mHauntAmount = std::min(mHauntTarget, mHauntAmount + dt);
    else if (mHauntAmount > mHauntTarget)
        mHauntAmount = std::max(mHauntTarget, mHauntAmount - dt);
    mNode->mHaunt = mHauntAmount;
}

void AnimStateComponent::SetErosionParams(float x, float y, float z) {
    // This refers to the node's own vector, so the comparisons must all come before the store
    // below.
    const Vector3& old = mNode->mErosionParams;
    if (old.x == x && old.y == y && old.z == z) return;
    if (old.x != x) mDirty |= kDirtyErosionX;
    if (old.y != y || old.z != z) mDirty |= kDirtyErosionYZ;
    mNode->mErosionParams = Vector3(x, y, z);
}

void AnimStateComponent::UseColourCube(bool on) {
    // Ignored unless the figure has an interface transform; no dirty bit is set, so the setting
    // stays on this machine.
    if (mUITransform) mNode->mUseColourCube = on ? 1 : 0;
}

void AnimStateComponent::SetWorldSpaceAmbientLightPos(float x, float y, float z) {
    if (mUITransform) mNode->mWorldSpaceAmbientLightPos = Vector3(x, y, z);
}

void AnimStateComponent::SetUILightParams(float x, float y, float z, float w) {
    if (mUITransform) mNode->mUILightParams = Vector4(x, y, z, w);
}
