#pragma once
// The client's device: OpenGL ES 2 through the function table of glfunctions.h (the driver's, on
// an EGL context, or a recording table in tests). It keeps the device in step with the
// renderer's render state and calls GL only when a value changes or a clear or frame start has
// forced a group.
//
// Values the device has no counterpart for (the border address mode, filters 2 and 3) are never
// sent: a sampler asked for them keeps what it had, so no GL error stays queued for the next
// buffer upload to trip over.
#include <cstdint>
#include <string>
#include <thread>

#include "renderlib/OpenGL/glfunctions.h"
#include "renderlib/renderdevice.h"

class HWEffect;
class HWVertexDescription;

class GLES2RenderDevice : public RenderDevice {
public:
    // The constructing thread counts as the render thread until a query is installed.
    GLES2RenderDevice();

    // The application's answer to "is this the render thread" (true when no render thread runs).
    void SetRenderThreadQuery(bool (*query)()) { mRenderThreadQuery = query; }
    bool IsRenderThread() const override;
    bool HasGraphicsObjects() const override { return true; }
    uint32_t TexturePlatform() const override;

    // Logs the device information and puts GL into its first state; false when the device lacks
    // eight texture units or reports an error.
    bool Initialize() override;
    // GL_RENDERER, the memory GL_NVX_gpu_memory_info reports (0 without it) and GL_VERSION.
    void DescribeAdapter(HardwareGpu& gpu) const override;
    void Finish() override;
    void ResetRenderState() override;
    // The active render target back to the screen, every attribute array off, the viewport on the
    // window, the depth and stencil groups forced.
    void ResetFrameState() override;

    void ApplyRenderStates() override;
    void SetBlendMode(BlendMode mode) override;
    void SetCullMode(CullMode mode) override;
    void SetTexture(int stage, ResourceHandle texture) override;
    void SetTextureAddressModeUV(int stage, TextureAddressMode u, TextureAddressMode v) override;
    void SetTextureFilter(int stage, TextureFilter mag, TextureFilter min, MipFilter mip) override;
    void EnableScissor(int x, int y, int width, int height) override;
    void DisableScissor() override;
    void Draw(const Matrix4* world, uint32_t first, uint32_t count, PrimitiveType type) override;
    void DrawIndexed(uint32_t firstIndex, uint32_t count, PrimitiveType type) override;
    void SetTextureObject(int stage, uint32_t deviceName) override;

    void BindRenderTarget(ResourceHandle target, int clearMode) override;
    void UnbindRenderTarget() override;
    void ClearAll() override;
    void ClearColour() override;
    void ClearDepthStencil() override;

    bool InitializeBuffer(HWBuffer& buffer, const void* data) override;
    void DeleteBuffer(HWBuffer& buffer) override;
    bool InitializeRenderTarget(RenderTarget& target) override;
    void DeleteFramebuffer(uint32_t framebuffer) override;
    bool CreateRenderBufferStorage(uint32_t flags, uint32_t width, uint32_t height, RenderBuffer& buffer) override;
    void DeleteRenderbuffer(int32_t id) override;
    bool DeserializeTexture(HWTexture& texture, BinaryReader& reader, bool stream) override;
    bool CreateTextureFromPixels(HWTexture& texture, const void* pixels) override;
    void DeleteTexture(uint32_t deviceName) override;
    // A GLES2Effect: the file's program is built when the effect initialises.
    HWEffect* CreateEffect(const char* fileName) override;

    // Attribute arrays currently enabled (bit n: location n).
    uint32_t GetEnabledArrays() const { return mEnabledArrays; }

private:
    // A sampler parameter of the stage's texture: its name, the device value (0: none) and the
    // texture's cached value.
    struct SamplerValue {
        GLenum name;
        GLenum value;
        uint32_t* cache;
    };
    void SetSamplerPair(int stage, SamplerValue first, SamplerValue second);
    void ActivateStage(int stage);
    // The texture bound on the stage; null (reported) when the stage holds none.
    HWTexture* StageTexture(int stage);
    // The stage's binding changed behind the render state: the next SetTexture binds again.
    void ForgetActiveStageBinding();
    void DrawSelected(uint32_t first, uint32_t count, PrimitiveType type);
    // Binds the selected buffer and layout and applies the effect; the vertex buffer, or null when
    // there is nothing to draw with.
    HWBuffer* PrepareSelected();
    // Switches attribute arrays from the enabled set to the layout's (for the effect's mask) and
    // points them into the bound buffer.
    void ApplyVertexDescription(const HWVertexDescription& description, uint32_t attributeMask);
    void CheckFramebuffer();
    void UploadLevels(HWTexture& texture, BinaryReader& reader, uint32_t first, uint32_t last);
    void ReportTextureError(const HWTexture& texture);

    bool (*mRenderThreadQuery)() = nullptr;
    // GL_MAX_TEXTURE_SIZE, read by Initialize (0 until then: no limit known).
    int32_t mMaxTextureSize = 0;
    // What Initialize learnt of the adapter.
    std::string mAdapterName;
    std::string mDriverVersion;
    uint64_t mAdapterMegabytes = 0;
    std::thread::id mOwnerThread;
    uint32_t mEnabledArrays = 0;
};
