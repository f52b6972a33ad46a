#pragma once
// The renderer's frame-delayed managers besides the textures: vertex buffers "VBUF", index
// buffers "IBUF", vertex descriptions "VDESC", effects "QFX", render targets "RenderTarget" and
// render buffers "RENDERBUFFER". Only effects load by name; the others hold what their owners
// add.
#include "renderlib/effectmanager.h"
#include "renderlib/framedelayedresourcemanager.h"
#include "renderlib/hwbuffer.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/rendertarget.h"

class VertexBufferManager : public FrameDelayedResourceManager<HWBuffer> {
public:
    using FrameDelayedResourceManager::FrameDelayedResourceManager;
    const char* GetTypeName() const override { return "VBUF"; }

protected:
    // Not loadable: reported.
    HWBuffer* DoLoad(const char* name, bool option, bool report) override;
};

class IndexBufferManager : public FrameDelayedResourceManager<HWBuffer> {
public:
    using FrameDelayedResourceManager::FrameDelayedResourceManager;
    const char* GetTypeName() const override { return "IBUF"; }

protected:
    // Not loadable: reported.
    HWBuffer* DoLoad(const char* name, bool option, bool report) override;
};

class VertexDescriptionManager : public FrameDelayedResourceManager<HWVertexDescription> {
public:
    using FrameDelayedResourceManager::FrameDelayedResourceManager;
    const char* GetTypeName() const override { return "VDESC"; }

protected:
    HWVertexDescription* DoLoad(const char*, bool, bool) override { return nullptr; }
};

class RenderTargetManager : public FrameDelayedResourceManager<RenderTarget> {
public:
    using FrameDelayedResourceManager::FrameDelayedResourceManager;
    const char* GetTypeName() const override { return "RenderTarget"; }

protected:
    RenderTarget* DoLoad(const char*, bool, bool) override { return nullptr; }
};

class RenderBufferManager : public FrameDelayedResourceManager<RenderBuffer> {
public:
    using FrameDelayedResourceManager::FrameDelayedResourceManager;
    const char* GetTypeName() const override { return "RENDERBUFFER"; }

protected:
    // Not loadable: reported.
    RenderBuffer* DoLoad(const char* name, bool option, bool report) override;
};
