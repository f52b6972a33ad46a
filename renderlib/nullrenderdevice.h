#pragma once
// The device of the dedicated server: no window, no graphics objects, no drawing. State the
// engine reads back is still recorded (the applied copies follow the pending ones, stage
// textures follow SetTexture), creations of device objects answer as if they had none, and
// queued commands are destroyed unrun.
#include "renderlib/renderdevice.h"

class NullRenderDevice : public RenderDevice {
public:
    bool IsRenderThread() const override { return false; }
    bool HasGraphicsObjects() const override { return false; }
    uint32_t TexturePlatform() const override { return 6; }

    bool Initialize() override;
    void Finish() override {}
    void ResetRenderState() override {}
    void ResetFrameState() override;

    void ApplyRenderStates() override;
    void SetBlendMode(BlendMode) override {}
    void SetCullMode(CullMode) override {}
    void SetTexture(int stage, ResourceHandle texture) override;
    void SetTextureAddressModeUV(int, TextureAddressMode, TextureAddressMode) override {}
    void SetTextureFilter(int, TextureFilter, TextureFilter, MipFilter) override {}
    void EnableScissor(int, int, int, int) override {}
    void DisableScissor() override {}
    void Draw(const Matrix4*, uint32_t, uint32_t, PrimitiveType) override;
    void DrawIndexed(uint32_t, uint32_t, PrimitiveType) override;
    void SetTextureObject(int stage, uint32_t deviceName) override;

    void BindRenderTarget(ResourceHandle, int) override {}
    void UnbindRenderTarget() override;
    // Each clear only marks the depth and stencil groups for re-application.
    void ClearAll() override;
    void ClearColour() override { ClearAll(); }
    void ClearDepthStencil() override { ClearAll(); }

    bool InitializeBuffer(HWBuffer&, const void*) override { return true; }
    void DeleteBuffer(HWBuffer&) override {}
    bool InitializeRenderTarget(RenderTarget&) override { return true; }
    void DeleteFramebuffer(uint32_t) override {}
    bool CreateRenderBufferStorage(uint32_t, uint32_t, uint32_t, RenderBuffer&) override { return true; }
    void DeleteRenderbuffer(int32_t) override {}
    bool DeserializeTexture(HWTexture&, BinaryReader&, bool) override { return true; }
    bool CreateTextureFromPixels(HWTexture&, const void*) override { return true; }
    void DeleteTexture(uint32_t) override {}
};
