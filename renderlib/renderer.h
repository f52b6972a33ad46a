#pragma once
// The graphics device as the engine sees it. The renderer keeps the render state (callers set
// state freely; the device is touched only when a value really changes), the shader constants,
// the render-buffer command queue, the seven resource managers and the frame callbacks, and
// hands everything that touches graphics objects to its device (renderdevice.h): OpenGL ES 2 in
// the client, the null device on the dedicated server.
//
// Everything runs on the render thread except the resource operations (which queue a command
// when called elsewhere), the manager operations and the frame-callback list.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mathlib/matrix.h"
#include "renderlib/hwbuffer.h"
#include "renderlib/renderbuffercommandqueue.h"
#include "renderlib/renderdevice.h"
#include "renderlib/renderstate.h"
#include "systemlib/criticalsection.h"
#include "util/resourcemanager.h"

class EffectManager;
template <typename T>
class FrameDelayedResourceManager;
class HWEffect;
class HWTexture;
class IndexBufferManager;
class RenderBuffer;
class RenderBufferManager;
class RenderTargetManager;
class ShaderConstantSet;
class TextureManager;
struct TextureLoadRequest;
class VertexBufferManager;
class VertexDescriptionManager;

// What every renderer holds: window size, render state, constants and the seven managers.
class RendererBase {
public:
    RendererBase() = default;
    // Out of line: the managers' types are complete only there.
    virtual ~RendererBase();
    RendererBase(const RendererBase&) = delete;
    RendererBase& operator=(const RendererBase&) = delete;

    virtual void ShowMessageBox(const char* caption, const char* text) = 0;
    virtual void ApplyRenderStates() = 0;

    RenderState& GetRenderState() { return mRenderState; }
    // Null until CreateResourceManagers.
    ShaderConstantSet* GetShaderConstants() { return mConstants.get(); }
    uint32_t GetPushCounter() const { return mPushCounter; }
    TextureManager* GetTextureManager() { return mTextures.get(); }
    VertexDescriptionManager* GetVertexDescriptionManager() { return mVertexDescriptions.get(); }
    VertexBufferManager* GetVertexBufferManager() { return mVertexBuffers.get(); }
    IndexBufferManager* GetIndexBufferManager() { return mIndexBuffers.get(); }
    EffectManager* GetEffectManager() { return mEffects.get(); }
    RenderTargetManager* GetRenderTargetManager() { return mRenderTargets.get(); }
    RenderBufferManager* GetRenderBufferManager() { return mRenderBuffers.get(); }

    // Written by the window manager.
    int mWindowWidth = 0;
    int mWindowHeight = 0;

protected:
    RenderState mRenderState;
    std::unique_ptr<ShaderConstantSet> mConstants;
    uint32_t mPushCounter = 0;
    std::unique_ptr<TextureManager> mTextures;
    std::unique_ptr<VertexDescriptionManager> mVertexDescriptions;
    std::unique_ptr<VertexBufferManager> mVertexBuffers;
    std::unique_ptr<IndexBufferManager> mIndexBuffers;
    std::unique_ptr<EffectManager> mEffects;
    std::unique_ptr<RenderTargetManager> mRenderTargets;
    std::unique_ptr<RenderBufferManager> mRenderBuffers;
};

class Renderer : public RendererBase {
public:
    using FrameCallback = void (*)(void* userData);
    static constexpr size_t kDefaultCommandCapacity = 2048;

    // The device of the registered factory (the null device when none is registered).
    Renderer();
    explicit Renderer(std::unique_ptr<RenderDevice> device, size_t commandCapacity = kDefaultCommandCapacity);
    // Tears down managers nobody tore down (waiting for the device on the render thread only) and
    // deletes the queued commands.
    ~Renderer() override;

    RenderDevice& GetDevice() { return *mDevice; }
    const RenderDevice& GetDevice() const { return *mDevice; }
    bool IsRenderThread() const { return mDevice->IsRenderThread(); }
    // False on the dedicated server's device, which loads no texture and makes no vertex buffer:
    // there an invalid handle from either is what every caller gets, not a fault to report.
    bool HasGraphicsObjects() const { return mDevice->HasGraphicsObjects(); }

    // Logs the caption and text (level 2); the game renderer also shows them.
    void ShowMessageBox(const char* caption, const char* text) override;

    // Renderer initialisation on the render thread: the device's information and first state.
    bool Initialize() { return mDevice->Initialize(); }
    // The texture, VBUF, IBUF, VDESC, QFX, RenderTarget and RENDERBUFFER managers (each joins the
    // frame callbacks), the constant set, then ResetRenderState. Render thread.
    bool CreateResourceManagers();
    // Frees the constant set and, for the render-target, effect, vertex-description, index-buffer,
    // vertex-buffer, texture and render-buffer managers in that order, frees what is pending,
    // leaves the frame callbacks and deletes the manager. Render thread (the program's
    // render-thread protocol runs it there).
    // Virtual: owners of resources held in the managers give them back first.
    virtual void DestroyResourceManagers();
    // Frees every resource of the texture, effect, index-buffer, vertex-buffer and
    // vertex-description managers that waits for its delayed release.
    void ReleaseAll();

    // State selected for the next draw; no device call.
    void SetVertexBuffer(ResourceHandle handle) { mRenderState.mSelectedVertexBuffer = handle; }
    void SetIndexBuffer(ResourceHandle handle) { mRenderState.mSelectedIndexBuffer = handle; }
    void SetVertexDescription(ResourceHandle handle) { mRenderState.mSelectedVertexDescription = handle; }
    void SetEffect(ResourceHandle handle) { mRenderState.mSelectedEffect = handle; }
    void SetColourWrite(bool enabled) { mRenderState.mColourWrite = enabled; }
    void SetStencilWrite(bool enabled) { mRenderState.mStencilWrite = enabled; }
    void SetClearColour(uint32_t packedRGBA) { mRenderState.mClearColour = packedRGBA; }
    void SetDepthWrite(bool enabled);
    void SetDepthFunc(CompareFunction function);
    void SetDepthBias(float bias);
    void SetStencilOp(StencilOperation fail, StencilOperation depthFail, StencilOperation pass);
    void SetStencilFunc(CompareFunction function, int32_t reference, uint32_t mask);
    void SetStencilWriteMask(uint32_t mask);
    void GetStencilOp(StencilOperation& fail, StencilOperation& depthFail, StencilOperation& pass) const;

    // State the device takes at once (only on change).
    void SetBlendMode(BlendMode mode) { mDevice->SetBlendMode(mode); }
    void SetCullMode(CullMode mode) { mDevice->SetCullMode(mode); }
    // INVALID_RESOURCE_HANDLE is ignored: a stage cannot be cleared this way.
    void SetTexture(int stage, ResourceHandle texture) { mDevice->SetTexture(stage, texture); }
    void SetTextureObject(int stage, uint32_t deviceName) { mDevice->SetTextureObject(stage, deviceName); }
    void SetTextureAddressMode(int stage, TextureAddressMode mode) {
        mDevice->SetTextureAddressModeUV(stage, mode, mode);
    }
    void SetTextureAddressModeUV(int stage, TextureAddressMode u, TextureAddressMode v) {
        mDevice->SetTextureAddressModeUV(stage, u, v);
    }
    void SetTextureFilter(int stage, TextureFilter mag, TextureFilter min, MipFilter mip) {
        mDevice->SetTextureFilter(stage, mag, min, mip);
    }
    void EnableScissor(int x, int y, int width, int height) { mDevice->EnableScissor(x, y, width, height); }
    void DisableScissor() { mDevice->DisableScissor(); }

    void ApplyRenderStates() override { mDevice->ApplyRenderStates(); }
    // Draws the selected vertex buffer from the first vertex to its end.
    void Draw(uint32_t first, PrimitiveType type) { mDevice->Draw(nullptr, first, RenderDevice::kAllVertices, type); }
    // The same with the world matrix as "matrixw" for the draw.
    void DrawTransformed(const Matrix4& world, uint32_t first, PrimitiveType type) {
        mDevice->Draw(&world, first, RenderDevice::kAllVertices, type);
    }
    void DrawTransformedRange(const Matrix4& world, uint32_t first, uint32_t count, PrimitiveType type);
    // count indices of the selected index buffer from firstIndex.
    void DrawIndexed(uint32_t firstIndex, uint32_t count, PrimitiveType type) {
        mDevice->DrawIndexed(firstIndex, count, type);
    }

    // Clear modes of BindRenderTarget.
    enum ClearMode : int { CLEAR_NONE = 0, CLEAR_ALL = 1, CLEAR_COLOUR = 2, CLEAR_DEPTH_STENCIL = 3 };
    void BindRenderTarget(ResourceHandle target, int clearMode) { mDevice->BindRenderTarget(target, clearMode); }
    void UnbindRenderTarget() { mDevice->UnbindRenderTarget(); }
    void ReleaseRenderTarget(ResourceHandle target);
    void ClearAll() { mDevice->ClearAll(); }
    void ClearColour() { mDevice->ClearColour(); }
    void ClearDepthStencil() { mDevice->ClearDepthStencil(); }
    // The texture handle of the bound render target; 0 for the default framebuffer.
    ResourceHandle GetActiveRenderTarget() const { return mActiveFrameBuffer; }
    void SetActiveRenderTarget(ResourceHandle texture) { mActiveFrameBuffer = texture; }

    // Allocates the device storage of a render buffer: packed depth and stencil for both flags,
    // else depth or stencil alone; no flag is reported and allocates nothing.
    bool CreateRenderBufferStorage(uint32_t flags, uint32_t width, uint32_t height, RenderBuffer& buffer) {
        return mDevice->CreateRenderBufferStorage(flags, width, height, buffer);
    }
    // Deletes the render buffer's device storage unless it has none.
    void DeleteGLRenderbuffer(RenderBuffer& buffer);

    // Resource operations: at once on the render thread, else queued for the next frame start.
    // INVALID_RESOURCE_HANDLE when the device keeps no graphics objects. (Virtual, as the
    // release beside it, so that tests can see what callers hand over.)
    virtual ResourceHandle CreateVertexBuffer(BufferUsage usage, uint32_t numElements, uint32_t stride,
                                              const void* data);
    // Drops a reference to a vertex buffer; INVALID_RESOURCE_HANDLE is ignored.
    virtual void ReleaseVertexBuffer(ResourceHandle handle);
    // The same for 16-bit index buffers.
    ResourceHandle CreateIndexBuffer(BufferUsage usage, uint32_t numIndices, const uint16_t* data);
    void ReleaseIndexBuffer(ResourceHandle handle);
    ResourceHandle CreateRenderTarget(ResourceHandle texture, ResourceHandle depth, ResourceHandle stencil);
    ResourceHandle CreateRenderBuffer(uint32_t flags, uint32_t width, uint32_t height);
    // A texture from the bytes of a texture file, registered under the name (with the request, a
    // streamed one); INVALID_RESOURCE_HANDLE when the bytes make no texture, and on a device
    // without textures, which parses nothing.
    ResourceHandle CreateTextureFromMemory(uint32_t size, const uint8_t* bytes, const char* name,
                                           const TextureLoadRequest* request);
    // Elsewhere the data is copied and the answer is true; on the render thread a failure shows
    // "Renderer::InitializeTexture failed while attempting to initialize a %ux%u texture".
    bool InitializeTexture(HWTexture* texture, uint32_t size, const void* data, bool stream);
    // Always queued; the command keeps a copy of the data, so the caller may reuse its buffer.
    bool UpdateTexture(HWTexture* texture, uint32_t size, const void* data);
    bool LockUpdateTexture(HWTexture* texture, uint32_t size, const void* data);
    void InitializeEffect(HWEffect* effect);
    // Deletes the texture's device object (by its name: the object may be gone when a queued
    // command runs).
    void DestroyTexture(HWTexture* texture);
    void PushCommand(RenderBufferCommand* command) { mCommands.Push(command); }
    RenderBufferCommandQueue& GetCommandQueue() { return mCommands; }

    // Constants, stamped with the push counter (which every push then increments).
    void PushShaderConstant(uint32_t nameHash, uint32_t numFloats, const float* floats);
    // Pushes the transpose (16 floats).
    void PushShaderConstantMatrix(uint32_t nameHash, const Matrix4& matrix);
    // False when the set refused the value (wrong size, full stack or pool): nothing to pop.
    bool PushShaderConstantByIndex(int index, uint32_t numFloats, const float* floats);
    void PushShaderConstantMatrixByIndex(int index, const Matrix4& matrix);
    void PopShaderConstant(uint32_t nameHash);
    void PopShaderConstantByIndex(int index);

    // Frame start: resets the render state and the constants, closes the command queue's write
    // buffer, resets the device's frame state and runs the commands queued before it (false when
    // one failed).
    bool BeginFrame();
    // Frame end: the frame callbacks in order, then the executed command buffer is handed back.
    void EndFrame();
    void AddFrameCallback(FrameCallback function, void* userData);
    // Removes the first pair equal in both members; nothing when there is none.
    void RemoveFrameCallback(FrameCallback function, void* userData);

    // RenderState::Reset and the device's matching state.
    void ResetRenderState();

    // The view and projection of the matrix set in use, which batched drawing places its
    // vertices with; the game renderer sets them as it makes a set current.
    void SetCurrentMatrices(const Matrix4& view, const Matrix4& projection) {
        mCurrentView = view;
        mCurrentProjection = projection;
    }
    const Matrix4& GetCurrentView() const { return mCurrentView; }
    const Matrix4& GetCurrentProjection() const { return mCurrentProjection; }

private:
    ResourceHandle AddBuffer(FrameDelayedResourceManager<HWBuffer>& manager, HWBuffer* buffer, const void* data);

    std::unique_ptr<RenderDevice> mDevice;
    // Managers register from other threads than the one that ends frames.
    CriticalSection mCallbackLock;
    std::vector<std::pair<FrameCallback, void*>> mFrameCallbacks;
    // The callbacks of the frame end being run (kept to reuse its storage).
    std::vector<std::pair<FrameCallback, void*>> mCallbackSnapshot;
    ResourceHandle mActiveFrameBuffer = 0;
    RenderBufferCommandQueue mCommands;
    Matrix4 mCurrentView;
    Matrix4 mCurrentProjection;
};

// A constant pushed for a scope. Mode 0 always pushes, 1 never, 2 only when the floats differ
// from the constant's top value (or it has none). The destructor pops what was pushed.
class ScopedShaderConstant {
public:
    ScopedShaderConstant(Renderer& renderer, int mode, int index, uint32_t numFloats, const float* floats);
    ~ScopedShaderConstant();
    ScopedShaderConstant(const ScopedShaderConstant&) = delete;
    ScopedShaderConstant& operator=(const ScopedShaderConstant&) = delete;
    bool Pushed() const { return mPushed; }

private:
    Renderer& mRenderer;
    int mIndex;
    bool mPushed = false;
};
