// The OpenGL ES 2 device: cached state, applied only on change.
#include "renderlib/OpenGL/glenums.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/hwtexture.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"

// Callers change the pending groups, and this method brings the device up to them. A flag in a
// pending group marks a change, while one in an applied group forces a resend whatever the values.
// After sending, pending is copied over applied, so the cleared flags also end the forcing.
void GLES2RenderDevice::ApplyRenderStates() {
    RenderState& state = mRenderer->GetRenderState();
    StencilGroup& pending = state.mPendingStencil;
    StencilGroup& applied = state.mAppliedStencil;

    // A write mask changed while stencil writing stays on reaches the device only when writing is
    // next switched on.
    if (state.mStencilWrite != state.mStencilWriteApplied) {
        // Switching writes off sends a zero mask but keeps the recorded one. A flagged pending
        // mask of 0x0F is therefore sent as 0x0F once writing is switched on.
        const uint32_t mask = pending.mWriteMaskFlag ? pending.mWriteMask : applied.mWriteMask;
        gGL.StencilMask(state.mStencilWrite ? mask : 0);
        state.mStencilWriteApplied = state.mStencilWrite;
    }
    if (state.mColourWrite != state.mColourWriteApplied) {
        const GLboolean on = state.mColourWrite ? GL_TRUE : GL_FALSE;
        gGL.ColorMask(on, on, on, on);
        state.mColourWriteApplied = state.mColourWrite;
    }

    // Kept in a local because the flags it comes from are cleared before the last use below.
    const bool operations = pending.mOperationsFlag || applied.mOperationsFlag;
    if (operations) {
        gGL.StencilOp(glenums::Stencil(pending.mFail), glenums::Stencil(pending.mDepthFail),
                      glenums::Stencil(pending.mPass));
        pending.mOperationsFlag = false;
    }
    const bool function = pending.mFunctionFlag || applied.mFunctionFlag;
    if (function) {
        // With the test off, reference and compare mask are not sent; they remain in the group.
        if (pending.mFunction == CompareFunction::TestOff) {
            gGL.Disable(GL_STENCIL_TEST);
        } else {
            gGL.Enable(GL_STENCIL_TEST);
            gGL.StencilFunc(glenums::Compare(pending.mFunction), pending.mReference, pending.mCompareMask);
        }
        pending.mFunctionFlag = false;
    }
    if (operations) pending.mWriteMaskFlag = false;
    // Must follow the sends, since the conditions above still read the applied flags.
    if (operations || function || pending.mWriteMaskFlag || applied.mWriteMaskFlag) applied = pending;

    DepthGroup& pendingDepth = state.mPendingDepth;
    DepthGroup& appliedDepth = state.mAppliedDepth;
    if (pendingDepth.mFlag || appliedDepth.mFlag) {
        // Forcing skips the comparisons, because the applied values may no longer match the
        // device.
        const bool forced = appliedDepth.mFlag;
        if (forced || pendingDepth.mWrite != appliedDepth.mWrite)
            gGL.DepthMask(pendingDepth.mWrite ? GL_TRUE : GL_FALSE);
        if (forced || pendingDepth.mFunction != appliedDepth.mFunction) {
            // Disabling the depth test also stops depth writes in GL, whatever the depth mask
            // says.
            if (pendingDepth.mFunction == CompareFunction::TestOff)
                gGL.Disable(GL_DEPTH_TEST);
            else
                gGL.Enable(GL_DEPTH_TEST);
            gGL.DepthFunc(glenums::Compare(pendingDepth.mFunction));
        }
        // The factor of 0 leaves out the slope, so the bias is a constant offset.
        if (forced || pendingDepth.mBias != appliedDepth.mBias) gGL.PolygonOffset(0, pendingDepth.mBias);
        // Cleared before the copy; otherwise the applied group would inherit the flag and force
        // the next call.
        pendingDepth.mFlag = false;
        appliedDepth = pendingDepth;
    }
}

void GLES2RenderDevice::SetBlendMode(BlendMode mode) {
    RenderState& state = mRenderer->GetRenderState();
    if (mode == state.mBlendMode) return;
    // GL_BLEND is touched only on entering or leaving Off; going from one blending mode to another
    // changes just the equation and factors.
    if (mode == BlendMode::Off)
        gGL.Disable(GL_BLEND);
    else if (state.mBlendMode == BlendMode::Off)
        gGL.Enable(GL_BLEND);

    struct Blend {
        GLenum equation, source, destination;
    };
    static constexpr Blend kTable[] = {
        {GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {GL_FUNC_ADD, GL_ONE, GL_ONE},
        {GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
        {GL_FUNC_ADD, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
        {GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE},
        {GL_FUNC_REVERSE_SUBTRACT, GL_SRC_ALPHA, GL_ONE},
    };
    const int index = static_cast<int>(mode);
    // Mode n uses row n - 1, so mode 3 gives GL_ONE and GL_ONE_MINUS_SRC_ALPHA. The table must
    // follow the order of the enumerators. Values outside 1 to 6 leave equation and factors as
    // they were.
    if (index >= 1 && index <= 6) {
        gGL.BlendEquation(kTable[index - 1].equation);
        gGL.BlendFunc(kTable[index - 1].source, kTable[index - 1].destination);
    }
    state.mBlendMode = mode;
}

void GLES2RenderDevice::SetCullMode(CullMode mode) {
    RenderState& state = mRenderer->GetRenderState();
    if (mode == state.mCullMode) return;
    if (mode == CullMode::None) {
        gGL.Disable(GL_CULL_FACE);
    } else {
        gGL.Enable(GL_CULL_FACE);
        // GL is told which faces to drop, not which to keep. Every mode other than None and Front
        // drops back faces.
        gGL.CullFace(mode == CullMode::Front ? GL_FRONT : GL_BACK);
    }
    state.mCullMode = mode;
}

// Texture binds and parameters act on the active unit, so this goes before them. The stage is not
// checked here; callers must have done so.
void GLES2RenderDevice::ActivateStage(int stage) {
    RenderState& state = mRenderer->GetRenderState();
    if (state.mActiveStage == stage) return;
    gGL.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
    state.mActiveStage = stage;
}

void GLES2RenderDevice::ForgetActiveStageBinding() {
    RenderState& state = mRenderer->GetRenderState();
    // Works on the active stage, so SetTextureObject has to activate its stage first. Until the
    // next SetTexture, StageTexture finds nothing here and sampler changes for the stage are
    // dropped.
    state.mTextures[state.mActiveStage] = INVALID_RESOURCE_HANDLE;
}

void GLES2RenderDevice::SetTexture(int stage, ResourceHandle handle) {
    // An invalid handle leaves the old texture bound rather than unbinding it.
    if (handle == INVALID_RESOURCE_HANDLE || stage < 0 || stage >= RenderState::MaxNumTextureSamplers) return;
    RenderState& state = mRenderer->GetRenderState();
    if (state.mTextures[stage] == handle) return;
    ActivateStage(stage);
    state.mTextures[stage] = handle;
    TextureManager* textures = mRenderer->GetTextureManager();
    HWTexture* texture = textures ? textures->GetTexture(handle) : nullptr;
    // A handle without a texture binds name 0. The handle is recorded all the same, so repeating
    // the call does nothing.
    gGL.BindTexture(GL_TEXTURE_2D, texture ? texture->mDeviceName : 0);
}

// Takes a GL name rather than a handle, so there is nothing to compare with and the bind is sent
// on every valid call.
void GLES2RenderDevice::SetTextureObject(int stage, uint32_t deviceName) {
    if (stage < 0 || stage >= RenderState::MaxNumTextureSamplers) return;
    ActivateStage(stage);
    ForgetActiveStageBinding();
    gGL.BindTexture(GL_TEXTURE_2D, deviceName);
}

// In OpenGL ES 2 sampler settings belong to the texture, not to the unit, so the setters need the
// texture behind the stage.
HWTexture* GLES2RenderDevice::StageTexture(int stage) {
    if (stage < 0 || stage >= RenderState::MaxNumTextureSamplers) return nullptr;
    const ResourceHandle handle = mRenderer->GetRenderState().mTextures[stage];
    ORVU_ASSERT_TEXT(handle != INVALID_RESOURCE_HANDLE, "texture_handle != INVALID_RESOURCE_HANDLE");
    if (handle == INVALID_RESOURCE_HANDLE) return nullptr;
    TextureManager* textures = mRenderer->GetTextureManager();
    HWTexture* texture = textures ? textures->GetTexture(handle) : nullptr;
    ORVU_ASSERT_TEXT(texture, "tex != NULL");
    return texture;
}

void GLES2RenderDevice::SetSamplerPair(int stage, SamplerValue first, SamplerValue second) {
    // Both are set when either changed; a value without counterpart (0) is never sent.
    const bool changed =
        (first.value != 0 && first.value != *first.cache) || (second.value != 0 && second.value != *second.cache);
    if (!changed) return;
    // Parameters go to the texture bound on the active unit, so the stage must be active first.
    ActivateStage(stage);
    // The loop works on copies, but their cache pointers still lead to the texture's own fields.
    // If only the first value has a counterpart, only that one is sent and cached.
    for (const SamplerValue& sampler : {first, second}) {
        if (sampler.value == 0) continue;
        gGL.TexParameteri(GL_TEXTURE_2D, sampler.name, static_cast<GLint>(sampler.value));
        *sampler.cache = sampler.value;
    }
}

void GLES2RenderDevice::SetTextureAddressModeUV(int stage, TextureAddressMode u, TextureAddressMode v) {
    HWTexture* texture = StageTexture(stage);
    if (!texture) return;
    SetSamplerPair(stage, {GL_TEXTURE_WRAP_S, glenums::Address(u), &texture->mWrapS},
                   {GL_TEXTURE_WRAP_T, glenums::Address(v), &texture->mWrapT});
}

void GLES2RenderDevice::SetTextureFilter(int stage, TextureFilter mag, TextureFilter min, MipFilter mip) {
    HWTexture* texture = StageTexture(stage);
    if (!texture) return;
    // Mipmapped sampling needs levels below the first, and the device rejects chains that stop
    // at 2 texels.
    const bool shortChain =
        !texture->Mips().empty() && (texture->Mips().back().mWidth == 2 || texture->Mips().back().mHeight == 2);
    // Decided before Minification, which folds both filters into one GL value. A chain ending at
    // 2x2 or 2x1 loses mipmapping, while one reaching 1x1 keeps it.
    if (texture->NumMips() == 1 || texture->IsLowResolution() || shortChain) mip = MipFilter::None;
    SetSamplerPair(stage, {GL_TEXTURE_MAG_FILTER, glenums::Magnification(mag), &texture->mMagFilter},
                   {GL_TEXTURE_MIN_FILTER, glenums::Minification(min, mip), &texture->mMinFilter});
}

// Not cached, so each call reaches GL. The rectangle is passed on unchanged and must already use
// GL's lower left origin.
void GLES2RenderDevice::EnableScissor(int x, int y, int width, int height) {
    gGL.Enable(GL_SCISSOR_TEST);
    gGL.Scissor(x, y, width, height);
}

// GL keeps the rectangle while the test is off, but EnableScissor sends a new one anyway.
void GLES2RenderDevice::DisableScissor() { gGL.Disable(GL_SCISSOR_TEST); }
