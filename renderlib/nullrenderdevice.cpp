/*
 * Keeps the renderer's state bookkeeping going without a display. Setters record values in the
 * shared RenderState, and draws run the renderer's state application just as a drawing device
 * would need, so pending state becomes applied state at the same points.
 */
#include "renderlib/nullrenderdevice.h"

#include "renderlib/renderer.h"

bool NullRenderDevice::Initialize() {
    RenderState& state = mRenderer->GetRenderState();
    state.Reset();
    state.ForceDepthAndStencil();
    // Starting values only: ApplyRenderStates replaces both with the requested write settings.
    state.mColourWriteApplied = true;
    state.mStencilWriteApplied = true;
    return true;
}

void NullRenderDevice::ResetFrameState() {
    mRenderer->SetActiveRenderTarget(0);
    mRenderer->GetRenderState().ForceDepthAndStencil();
}

void NullRenderDevice::ApplyRenderStates() {
    RenderState& state = mRenderer->GetRenderState();
    state.mColourWriteApplied = state.mColourWrite;
    state.mStencilWriteApplied = state.mStencilWrite;

    StencilGroup& pending = state.mPendingStencil;
    const StencilGroup& applied = state.mAppliedStencil;
    // A flag on either copy triggers the transfer. The pending flags are cleared before the copy,
    // so the applied group ends up unflagged too and the next call skips it until something marks
    // it again.
    if (pending.mOperationsFlag || pending.mFunctionFlag || applied.mOperationsFlag || applied.mFunctionFlag) {
        pending.mOperationsFlag = pending.mFunctionFlag = false;
        state.mAppliedStencil = pending;
    }
    if (state.mPendingDepth.mFlag || state.mAppliedDepth.mFlag) {
        state.mPendingDepth.mFlag = false;
        state.mAppliedDepth = state.mPendingDepth;
    }
}

void NullRenderDevice::SetTexture(int stage, ResourceHandle texture) {
    // An invalid handle leaves the stage's previous texture recorded; it does not clear the stage.
    if (texture == INVALID_RESOURCE_HANDLE || stage < 0 || stage >= RenderState::MaxNumTextureSamplers) return;
    mRenderer->GetRenderState().mTextures[stage] = texture;
}

void NullRenderDevice::SetTextureObject(int stage, uint32_t) {
    if (stage < 0 || stage >= RenderState::MaxNumTextureSamplers) return;
    // A raw device object has no resource handle, so the stage must stop naming the managed
    // texture set before.
    mRenderer->GetRenderState().mTextures[stage] = INVALID_RESOURCE_HANDLE;
}

void NullRenderDevice::Draw(const Matrix4*, uint32_t, uint32_t, PrimitiveType) { mRenderer->ApplyRenderStates(); }

void NullRenderDevice::DrawIndexed(uint32_t, uint32_t, PrimitiveType) { mRenderer->ApplyRenderStates(); }

void NullRenderDevice::UnbindRenderTarget() { mRenderer->SetActiveRenderTarget(0); }

void NullRenderDevice::ClearAll() { mRenderer->GetRenderState().ForceDepthAndStencil(); }
