// The OpenGL ES 2 device: draws, vertex layouts and render targets.
#include <algorithm>

#include "mathlib/matrix.h"
#include "renderlib/OpenGL/glenums.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/hwbuffer.h"
#include "renderlib/hweffect.h"
#include "renderlib/hwtexture.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

// PrepareSelected hands the shader constants to the effect inside DrawSelected, so the world
// matrix must be pushed before that call. The pop runs even when DrawSelected returns early, which
// keeps push and pop balanced. A null world draws with whatever world matrix the constants already
// hold. DrawIndexed takes the same path through PrepareSelected but leaves the world matrix alone.
void GLES2RenderDevice::Draw(const Matrix4* world, uint32_t first, uint32_t count, PrimitiveType type) {
    mRenderer->ApplyRenderStates();
    if (world) mRenderer->PushShaderConstantMatrixByIndex(ShaderConstantSet::kMatrixWorld, *world);
    DrawSelected(first, count, type);
    if (world) mRenderer->PopShaderConstantByIndex(ShaderConstantSet::kMatrixWorld);
}

// Looks up every resource before the first GL call, so a missing one leaves both the device and
// the recorded bindings untouched. DrawSelected needs the returned buffer for its length;
// DrawIndexed only tests it for null.
HWBuffer* GLES2RenderDevice::PrepareSelected() {
    RenderState& state = mRenderer->GetRenderState();
    VertexBufferManager* buffers = mRenderer->GetVertexBufferManager();
    VertexDescriptionManager* descriptions = mRenderer->GetVertexDescriptionManager();
    EffectManager* effects = mRenderer->GetEffectManager();
    ShaderConstantSet* constants = mRenderer->GetShaderConstants();
    if (!buffers || !descriptions || !effects || !constants) return nullptr;
    // A buffer made on another thread has no device object before the next frame start; drawing
    // it would read client memory.
    HWBuffer* vb = buffers->GetResource(state.mSelectedVertexBuffer);
    HWVertexDescription* description = descriptions->GetResource(state.mSelectedVertexDescription);
    HWEffect* effect = effects->GetResource(state.mSelectedEffect);
    if (!vb || vb->GetDeviceId() == 0 || !description || !effect) return nullptr;

    // The vertex stream: the buffer, then the layout unless buffer, layout and mask are unchanged.
    bool bufferChanged = false;
    // Handles are compared, not GL names. InitializeBuffer therefore resets the recorded handle
    // after it moves the binding, or this test would skip a bind that is needed.
    if (state.mBoundVertexBuffer != state.mSelectedVertexBuffer) {
        gGL.BindBuffer(GL_ARRAY_BUFFER, vb->GetDeviceId());
        state.mBoundVertexBuffer = state.mSelectedVertexBuffer;
        // glVertexAttribPointer captures the buffer bound at the time of the call, so a new buffer
        // needs its pointers set again even under the same layout.
        bufferChanged = true;
    }
    // Bit n selects the attribute with usage n. The same layout drawn with another effect can need
    // other arrays, so the mask is part of the comparison.
    const uint32_t mask = effect->GetAttributeMask();
    if (bufferChanged || state.mSelectedVertexDescription != state.mAppliedVertexDescription ||
        mask != state.mAppliedAttributeMask) {
        ApplyVertexDescription(*description, mask);
        state.mAppliedVertexDescription = state.mSelectedVertexDescription;
        state.mAppliedAttributeMask = mask;
    }

    // Runs for each prepared draw, since constants may differ while buffer, layout and mask stay
    // the same.
    effect->Apply(*mRenderer, *constants, state);
    return vb;
}

void GLES2RenderDevice::DrawSelected(uint32_t first, uint32_t count, PrimitiveType type) {
    HWBuffer* vb = PrepareSelected();
    if (!vb) return;
    RenderState& state = mRenderer->GetRenderState();
    // An array draw needs no index buffer. The cleared handle makes the next DrawIndexed bind its
    // own again.
    if (state.mBoundIndexBuffer != INVALID_RESOURCE_HANDLE) {
        gGL.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        state.mBoundIndexBuffer = INVALID_RESOURCE_HANDLE;
    }

    const uint32_t elements = vb->NumElements();
    // Stands for the whole buffer and is cut below by the first vertex: with 100 elements and
    // first 30, count becomes 100 and then 70.
    if (count == kAllVertices) {
        ORVU_ASSERT(vb->NumElements() > 0);
        count = elements;
    } else {
        ORVU_ASSERT_TEXT(count > 0, "num_indices > 0");
    }
    // Never past the buffer's end, whatever the first vertex.
    if (!glenums::HasPrimitive(type) || first >= elements) return;
    // The test above guarantees first < elements, so the unsigned subtraction cannot wrap. With
    // 100 elements, first 90 and count 20, 10 are drawn.
    count = std::min(count, elements - first);
    if (count == 0) return;
    gGL.DrawArrays(glenums::Primitive(type), static_cast<GLint>(first), static_cast<GLsizei>(count));
}

// Checks and clamps the index range before PrepareSelected, so a call with nothing to draw changes
// no buffer binding or vertex layout.
void GLES2RenderDevice::DrawIndexed(uint32_t firstIndex, uint32_t count, PrimitiveType type) {
    mRenderer->ApplyRenderStates();
    RenderState& state = mRenderer->GetRenderState();
    IndexBufferManager* indexBuffers = mRenderer->GetIndexBufferManager();
    HWBuffer* ib = indexBuffers ? indexBuffers->GetResource(state.mSelectedIndexBuffer) : nullptr;
    if (!ib || ib->GetDeviceId() == 0 || !glenums::HasPrimitive(type)) return;
    // Never past the index buffer's end.
    const uint32_t indices = ib->NumElements();
    // Also keeps the unsigned subtraction below from wrapping.
    if (firstIndex >= indices) return;
    count = std::min(count, indices - firstIndex);
    if (count == 0 || !PrepareSelected()) return;
    // DrawSelected and InitializeBuffer clear the recorded handle, so a bind follows after either
    // of them.
    if (state.mBoundIndexBuffer != state.mSelectedIndexBuffer) {
        gGL.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->GetDeviceId());
        state.mBoundIndexBuffer = state.mSelectedIndexBuffer;
    }
    // With an index buffer bound, the last argument is a byte offset into it, not an address.
    // Indices are 16 bits wide, so firstIndex 6 gives offset 12; the value is widened before the
    // multiplication.
    gGL.DrawElements(glenums::Primitive(type), static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
                     reinterpret_cast<const void*>(uintptr_t{firstIndex} * sizeof(uint16_t)));
}

namespace {

// Elements the device can point at: a usage up to DIFFUSE, a type the device has (no int).
bool Pointable(const HWVertexDescription::Element& element) {
    // Both tests are ranges, so they depend on the order of the usage and element type
    // enumerators.
    return element.mUsage >= 0 && element.mUsage <= VERTEX_USAGE_DIFFUSE && element.mType >= VERTEX_ELEMENT_FLOAT &&
           element.mType <= VERTEX_ELEMENT_SHORT_NORMALISED;
}

}  // namespace

// Works in two passes: the first collects the wanted arrays and switches only the differences, the
// second sets the pointers. The usage number doubles as the attribute location. The vertex buffer
// must already be bound, because the pointers refer to it.
void GLES2RenderDevice::ApplyVertexDescription(const HWVertexDescription& description, uint32_t attributeMask) {
    // Only attributes that get a pointer are switched on: an array without one would read from
    // wherever its pointer was left. The switch works from the arrays really enabled, not from the
    // previous layout's usages (some of which its effect may not have read).
    uint32_t wanted = 0;
    for (const HWVertexDescription::Element& element : description.Elements()) {
        // Keeps the shifts below within the range of usages as well as catching a bad layout.
        if (element.mUsage < 0 || element.mUsage >= kNumVertexUsages) {
            ORVU_BREAK_AT();
            continue;
        }
        // Tested before the DIFFUSE limit, so a layout may carry higher usages as long as the
        // effect does not read them.
        if (!(attributeMask & (1u << element.mUsage))) continue;
        if (element.mUsage > VERTEX_USAGE_DIFFUSE) {
            ORVU_BREAK_AT();
            continue;
        }
        if (glenums::VertexElementType(element.mType) == 0) continue;
        if (Pointable(element)) wanted |= 1u << element.mUsage;
    }
    // With locations 0 and 1 enabled and 0 and 3 wanted, location 1 is switched off, 3 is switched
    // on and 0 is not touched.
    for (GLuint index = 0; index < kNumVertexUsages; ++index) {
        const uint32_t bit = 1u << index;
        if ((mEnabledArrays & bit) && !(wanted & bit))
            gGL.DisableVertexAttribArray(index);
        else if ((wanted & bit) && !(mEnabledArrays & bit))
            gGL.EnableVertexAttribArray(index);
    }
    mEnabledArrays = wanted;

    // Pointers are set even for arrays that were already on, since buffer, stride or offset may
    // have changed. Pointable comes first so that the shift only sees a valid usage.
    for (const HWVertexDescription::Element& element : description.Elements()) {
        if (!Pointable(element) || !(attributeMask & (1u << element.mUsage))) continue;
        // The offset counts from the start of the bound buffer: with stride 20 and offset 12,
        // vertex 2 is read at byte 52.
        gGL.VertexAttribPointer(static_cast<GLuint>(element.mUsage), element.mCount,
                                glenums::VertexElementType(element.mType),
                                HWVertexDescription::IsNormalised(element.mType) ? GL_TRUE : GL_FALSE,
                                description.Stride(), reinterpret_cast<const void*>(uintptr_t{element.mOffset}));
    }
}

// Examines the framebuffer bound at the moment and only logs; the caller carries on either way.
void GLES2RenderDevice::CheckFramebuffer() {
    const GLenum status = gGL.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "framebuffer not complete (0x%x)", status);
}

// Attachments are made lazily here, because the texture and render buffers may get their GL names
// after the framebuffer does. Targets do not nest: the active one must be unbound first.
void GLES2RenderDevice::BindRenderTarget(ResourceHandle handle, int clearMode) {
    ORVU_ASSERT(handle != INVALID_RESOURCE_HANDLE);
    ORVU_ASSERT_TEXT(mRenderer->GetActiveRenderTarget() == 0, "mActiveFrameBuffer == 0");
    RenderTargetManager* targets = mRenderer->GetRenderTargetManager();
    RenderTarget* target = targets ? targets->GetResource(handle) : nullptr;
    if (!target) return;

    // The active target is recorded by its texture's handle, not by the target's own; 0 stands for
    // the screen.
    mRenderer->SetActiveRenderTarget(target->mTexture);
    gGL.BindFramebuffer(GL_FRAMEBUFFER, target->mFramebuffer);
    TextureManager* textures = mRenderer->GetTextureManager();
    HWTexture* tex = textures ? textures->GetTexture(target->mTexture) : nullptr;
    ORVU_ASSERT(tex != NULL);
    if (!tex) return;

    // A texture recreated under another GL name is attached again; otherwise the attachment kept
    // by the framebuffer object still holds.
    if (static_cast<int32_t>(tex->mDeviceName) != target->mAttachedTexture) {
        gGL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex->mDeviceName, 0);
        target->mAttachedTexture = static_cast<int32_t>(tex->mDeviceName);
        CheckFramebuffer();
    }
    RenderBufferManager* renderBuffers = mRenderer->GetRenderBufferManager();
    // An attached id of -1 means nothing is attached yet. A render buffer without a device object
    // leaves it at -1, so the next bind tries again; once attached, later binds skip it.
    auto attach = [&](ResourceHandle bufferHandle, int32_t& attached, GLenum attachment) {
        if (bufferHandle == INVALID_RESOURCE_HANDLE || attached != -1 || !renderBuffers) return;
        RenderBuffer* buffer = renderBuffers->GetResource(bufferHandle);
        if (!buffer || buffer->mDeviceId == -1) return;
        gGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER,
                                    static_cast<GLuint>(buffer->mDeviceId));
        attached = buffer->mDeviceId;
        CheckFramebuffer();
    };
    attach(target->mDepthBuffer, target->mAttachedDepth, GL_DEPTH_ATTACHMENT);
    attach(target->mStencilBuffer, target->mAttachedStencil, GL_STENCIL_ATTACHMENT);
    CheckFramebuffer();

    gGL.Viewport(0, 0, static_cast<GLsizei>(tex->Width()), static_cast<GLsizei>(tex->Height()));
    // Clears come last because they act on the framebuffer bound at that moment. Any other mode
    // keeps the target's contents.
    switch (clearMode) {
        case Renderer::CLEAR_ALL:
            ClearAll();
            break;
        case Renderer::CLEAR_COLOUR:
            ClearColour();
            break;
        case Renderer::CLEAR_DEPTH_STENCIL:
            ClearDepthStencil();
            break;
        default:
            break;
    }
}

// The viewport is not part of the framebuffer object, so the window's size has to be restored by
// hand. Resetting the active target to 0 is what lets the next BindRenderTarget pass its
// assertion.
void GLES2RenderDevice::UnbindRenderTarget() {
    gGL.Viewport(0, 0, mRenderer->mWindowWidth, mRenderer->mWindowHeight);
    gGL.BindFramebuffer(GL_FRAMEBUFFER, 0);
    mRenderer->SetActiveRenderTarget(0);
}
