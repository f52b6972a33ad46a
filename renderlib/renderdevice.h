#pragma once
// The device under the renderer: the part of every renderer operation that differs between the
// OpenGL ES 2 device of the client (and its recording form in tests) and the null device of the
// dedicated server. The renderer keeps the state, the constants, the command queue and the
// managers and hands the device only what touches graphics objects.
//
// Each program registers the factory of its device at start-up; a renderer made while none is
// registered runs on the null device.
#include <cstdint>
#include <memory>

#include "renderlib/renderstate.h"
#include "util/resourcemanager.h"

class BinaryReader;
class HWBuffer;
class HWEffect;
class HWTexture;
class RenderBuffer;
class RenderTarget;
class Renderer;
struct HardwareGpu;
struct Matrix4;

class RenderDevice {
public:
    virtual ~RenderDevice() = default;

    // Called once by the renderer that owns the device, before anything else.
    void Attach(Renderer* renderer) { mRenderer = renderer; }

    // Whether the caller may use the device directly; elsewhere resource work is queued.
    virtual bool IsRenderThread() const = 0;
    // False on a device that keeps no graphics objects: vertex buffers and textures made from
    // data answer INVALID_RESOURCE_HANDLE, queued commands are destroyed unrun.
    virtual bool HasGraphicsObjects() const = 0;
    // The platform field of the textures made for this device.
    virtual uint32_t TexturePlatform() const = 0;

    // Renderer initialisation on the render thread: device information and first state.
    virtual bool Initialize() = 0;
    // The adapter's name, memory and driver as Initialize learnt them, for the hardware survey;
    // any thread. A device that queries no device information (the null device) adds nothing.
    virtual void DescribeAdapter(HardwareGpu& gpu) const {}
    // Waits until the device has finished all submitted work.
    virtual void Finish() = 0;
    // After RenderState::Reset: puts the device into the matching state.
    virtual void ResetRenderState() = 0;
    // The per-frame reset of the frame start.
    virtual void ResetFrameState() = 0;

    virtual void ApplyRenderStates() = 0;
    virtual void SetBlendMode(BlendMode mode) = 0;
    virtual void SetCullMode(CullMode mode) = 0;
    virtual void SetTexture(int stage, ResourceHandle texture) = 0;
    virtual void SetTextureAddressModeUV(int stage, TextureAddressMode u, TextureAddressMode v) = 0;
    virtual void SetTextureFilter(int stage, TextureFilter mag, TextureFilter min, MipFilter mip) = 0;
    virtual void EnableScissor(int x, int y, int width, int height) = 0;
    virtual void DisableScissor() = 0;
    // world: null for an untransformed draw. count: the number of vertices from first, or
    // kAllVertices for the rest of the buffer.
    static constexpr uint32_t kAllVertices = 0xFFFFFFFFu;
    virtual void Draw(const Matrix4* world, uint32_t first, uint32_t count, PrimitiveType type) = 0;
    // count indices of the selected index buffer from firstIndex, into the selected vertex buffer;
    // nothing past the index buffer's end is drawn.
    virtual void DrawIndexed(uint32_t firstIndex, uint32_t count, PrimitiveType type) = 0;
    // Binds a texture object by its device name rather than its handle (images that name their
    // texture so, as the developer UI's do); the stage's handle is forgotten, so the next
    // SetTexture binds again.
    virtual void SetTextureObject(int stage, uint32_t deviceName) = 0;

    virtual void BindRenderTarget(ResourceHandle target, int clearMode) = 0;
    virtual void UnbindRenderTarget() = 0;
    virtual void ClearAll() = 0;
    virtual void ClearColour() = 0;
    virtual void ClearDepthStencil() = 0;

    // Device objects behind the resources.
    virtual bool InitializeBuffer(HWBuffer& buffer, const void* data) = 0;
    virtual void DeleteBuffer(HWBuffer& buffer) = 0;
    virtual bool InitializeRenderTarget(RenderTarget& target) = 0;
    virtual void DeleteFramebuffer(uint32_t framebuffer) = 0;
    virtual bool CreateRenderBufferStorage(uint32_t flags, uint32_t width, uint32_t height, RenderBuffer& buffer) = 0;
    virtual void DeleteRenderbuffer(int32_t id) = 0;
    virtual bool DeserializeTexture(HWTexture& texture, BinaryReader& reader, bool stream) = 0;
    virtual bool CreateTextureFromPixels(HWTexture& texture, const void* pixels) = 0;
    virtual void DeleteTexture(uint32_t deviceName) = 0;
    // A new effect of the effect file, read but not yet initialised: the device's program-building
    // effect. This default is the record of the file's bytes that a device without programs keeps
    // (a missing file is reported only on a device with graphics objects).
    virtual HWEffect* CreateEffect(const char* fileName);

protected:
    Renderer* mRenderer = nullptr;
};

using RenderDeviceFactory = std::unique_ptr<RenderDevice> (*)();

// The program's device, registered before its renderer is made (null: back to the null device).
void RegisterRenderDeviceFactory(RenderDeviceFactory factory);
// The factory registered last (null when none is).
RenderDeviceFactory GetRenderDeviceFactory();
// A new device from the registered factory, or the null device.
std::unique_ptr<RenderDevice> CreateRenderDevice();
