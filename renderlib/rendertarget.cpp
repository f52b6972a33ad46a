/*
 * Device objects are released through the renderer when their records are destroyed, so the
 * renderer must outlive the records.
 */
#include "renderlib/rendertarget.h"

#include "renderlib/renderdevice.h"
#include "renderlib/renderer.h"

RenderTarget::~RenderTarget() {
    if (mFramebuffer != 0) mRenderer->GetDevice().DeleteFramebuffer(mFramebuffer);
}

bool RenderTarget::Initialize() { return mRenderer->GetDevice().InitializeRenderTarget(*this); }

RenderBuffer::~RenderBuffer() { mRenderer->DeleteGLRenderbuffer(*this); }
