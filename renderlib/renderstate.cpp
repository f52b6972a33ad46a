/*
 * Brings the record of selected, bound and pending state back to its starting values, and marks
 * what the next apply must send again. Reset works on the selections and the pending groups and
 * leaves the applied groups alone; ForceDepthAndStencil touches only the flags of the applied
 * groups.
 */
#include "renderlib/renderstate.h"

RenderState::RenderState() {
    for (ResourceHandle& texture : mTextures) texture = INVALID_RESOURCE_HANDLE;
}

void RenderState::Reset() {
    mBoundVertexBuffer = mSelectedVertexBuffer = INVALID_RESOURCE_HANDLE;
    mAppliedVertexDescription = mSelectedVertexDescription = INVALID_RESOURCE_HANDLE;
    mBoundIndexBuffer = mSelectedIndexBuffer = mSpareHandle = INVALID_RESOURCE_HANDLE;
    mEffectInUse = mSelectedEffect = INVALID_RESOURCE_HANDLE;
    mAppliedAttributeMask = 0;
    for (ResourceHandle& texture : mTextures) texture = INVALID_RESOURCE_HANDLE;
    mBlendMode = BlendMode::Premultiplied;
    mCullMode = CullMode::Back;
    mColourWrite = mColourWriteApplied = true;
    mStencilWrite = mStencilWriteApplied = false;
    mActiveStage = 0;
    mClearColour = kOpaqueBlack;

    const DepthGroup defaults;
    // The flag is only raised here, so an earlier unsent change stays marked. The fields are
    // copied singly because a default DepthGroup has mFlag true, and assigning it whole would mark
    // the group even when nothing changed.
    if (mPendingDepth.mFunction != defaults.mFunction || mPendingDepth.mBias != defaults.mBias ||
        mPendingDepth.mWrite != defaults.mWrite)
        mPendingDepth.mFlag = true;
    mPendingDepth.mFunction = defaults.mFunction;
    mPendingDepth.mBias = defaults.mBias;
    mPendingDepth.mWrite = defaults.mWrite;
    mPendingStencil = StencilGroup();
}

void RenderState::ForceDepthAndStencil() {
    mAppliedDepth.mFlag = true;
    mAppliedStencil.mOperationsFlag = true;
    mAppliedStencil.mFunctionFlag = true;
    mAppliedStencil.mWriteMaskFlag = true;
}
