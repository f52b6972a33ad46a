/*
 * Keeps render state, shader constants and resource managers, and passes work on graphics objects
 * to a RenderDevice. Depth and stencil setters only record pending values and flags; creating a
 * buffer or target registers it with its manager, then initialises it directly on the render
 * thread or through a queued command. BeginFrame resets the state and runs the commands queued so
 * far, EndFrame runs the frame callbacks and hands the command buffer back, so the two must
 * alternate. The managers are null before CreateResourceManagers and after
 * DestroyResourceManagers, hence the many null checks.
 */
#include "renderlib/renderer.h"

#include <algorithm>
#include <cstring>

#include "mathlib/matrix.h"
#include "renderlib/hweffect.h"
#include "renderlib/hwtexture.h"
#include "renderlib/renderbuffercommand.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/binarystream.h"

RendererBase::~RendererBase() = default;

Renderer::Renderer() : Renderer(CreateRenderDevice()) {}

// The device is attached before it is asked anything. Its answer then decides whether Push keeps
// commands or deletes them, and is read for that just this once.
Renderer::Renderer(std::unique_ptr<RenderDevice> device, size_t commandCapacity)
    : mDevice(std::move(device)), mCommands(commandCapacity) {
    mDevice->Attach(this);
    mCommands.SetDiscardCommands(!mDevice->HasGraphicsObjects());
}

// The teardown has to happen in the body: the managers belong to the base class, so their pointers
// would otherwise be destroyed only after mDevice and the callback list. Managers torn down
// earlier are null and skipped.
Renderer::~Renderer() {
    // The program tears the managers down on the render thread (where the device's context is
    // current); what it did not tear down goes here, before the device, which the resources'
    // destructors still reach.
    Renderer::DestroyResourceManagers();
}

void Renderer::ShowMessageBox(const char* caption, const char* text) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s", text);
}

bool Renderer::CreateResourceManagers() {
    mTextures = std::make_unique<TextureManager>(this);
    mVertexBuffers = std::make_unique<VertexBufferManager>(this);
    mIndexBuffers = std::make_unique<IndexBufferManager>(this);
    mVertexDescriptions = std::make_unique<VertexDescriptionManager>(this);
    mEffects = std::make_unique<EffectManager>(this);
    mRenderTargets = std::make_unique<RenderTargetManager>(this);
    mRenderBuffers = std::make_unique<RenderBufferManager>(this);
    mConstants = std::make_unique<ShaderConstantSet>();
    ResetRenderState();
    return true;
}

namespace {

// ShutDown runs while the owning pointer is still set, so getters and release calls made during it
// still reach the manager. A null manager is skipped, which allows a second teardown or one after
// a partial set-up.
template <typename Manager>
void TearDown(std::unique_ptr<Manager>& manager) {
    if (!manager) return;
    manager->ShutDown();
    manager.reset();
}

}  // namespace

void Renderer::DestroyResourceManagers() {
    // Off the render thread there is no context to wait for.
    if (IsRenderThread()) mDevice->Finish();
    mConstants.reset();
    TearDown(mRenderTargets);
    TearDown(mEffects);
    TearDown(mVertexDescriptions);
    TearDown(mIndexBuffers);
    TearDown(mVertexBuffers);
    TearDown(mTextures);
    TearDown(mRenderBuffers);
}

void Renderer::ReleaseAll() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "ReleaseAll");
    if (mTextures) mTextures->FlushReleases();
    if (mEffects) mEffects->FlushReleases();
    if (mIndexBuffers) mIndexBuffers->FlushReleases();
    if (mVertexBuffers) mVertexBuffers->FlushReleases();
    if (mVertexDescriptions) mVertexDescriptions->FlushReleases();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "ReleaseAll Finished");
}

// The flag is raised here but never lowered, and the comparison is with the last value asked for,
// not with the device's. Turning writes off and on again before a draw leaves mFlag set. The other
// depth and stencil setters work alike.
void Renderer::SetDepthWrite(bool enabled) {
    DepthGroup& pending = mRenderState.mPendingDepth;
    if (pending.mWrite != enabled) pending.mFlag = true;
    pending.mWrite = enabled;
}

void Renderer::SetDepthFunc(CompareFunction function) {
    DepthGroup& pending = mRenderState.mPendingDepth;
    if (pending.mFunction != function) pending.mFlag = true;
    pending.mFunction = function;
}

void Renderer::SetDepthBias(float bias) {
    DepthGroup& pending = mRenderState.mPendingDepth;
    if (pending.mBias != bias) pending.mFlag = true;
    pending.mBias = bias;
}

void Renderer::SetStencilOp(StencilOperation fail, StencilOperation depthFail, StencilOperation pass) {
    StencilGroup& pending = mRenderState.mPendingStencil;
    if (pending.mFail != fail || pending.mDepthFail != depthFail || pending.mPass != pass)
        pending.mOperationsFlag = true;
    pending.mFail = fail;
    pending.mDepthFail = depthFail;
    pending.mPass = pass;
}

// Function, reference and compare mask share one flag, apart from those of the operations and the
// write mask, so a new reference leaves the other two unmarked.
void Renderer::SetStencilFunc(CompareFunction function, int32_t reference, uint32_t mask) {
    StencilGroup& pending = mRenderState.mPendingStencil;
    if (pending.mFunction != function || pending.mReference != reference || pending.mCompareMask != mask)
        pending.mFunctionFlag = true;
    pending.mFunction = function;
    pending.mReference = reference;
    pending.mCompareMask = mask;
}

void Renderer::SetStencilWriteMask(uint32_t mask) {
    StencilGroup& pending = mRenderState.mPendingStencil;
    if (pending.mWriteMask != mask) pending.mWriteMaskFlag = true;
    pending.mWriteMask = mask;
}

void Renderer::GetStencilOp(StencilOperation& fail, StencilOperation& depthFail, StencilOperation& pass) const {
    const StencilGroup& pending = mRenderState.mPendingStencil;
    fail = pending.mFail;
    depthFail = pending.mDepthFail;
    pass = pending.mPass;
}

void Renderer::DrawTransformedRange(const Matrix4& world, uint32_t first, uint32_t count, PrimitiveType type) {
    mDevice->Draw(&world, first, count, type);
}

void Renderer::ReleaseRenderTarget(ResourceHandle target) {
    if (mRenderTargets) mRenderTargets->Release(target);
}

// An id of -1 means no device storage. Writing it back after the deletion makes a second call do
// nothing.
void Renderer::DeleteGLRenderbuffer(RenderBuffer& buffer) {
    if (buffer.mDeviceId == -1) return;
    mDevice->DeleteRenderbuffer(buffer.mDeviceId);
    buffer.mDeviceId = -1;
}

// Added to its manager, then made at once on the render thread or by a command (with a copy of
// the data) at the next frame start.
ResourceHandle Renderer::AddBuffer(FrameDelayedResourceManager<HWBuffer>& manager, HWBuffer* buffer,
                                   const void* data) {
    // Registration comes first because the queued command names the buffer by handle, not by
    // pointer.
    const ResourceHandle handle = manager.Add(buffer);
    if (IsRenderThread()) {
        buffer->Initialize(data);
        return handle;
    }
    std::vector<uint8_t> copy;
    if (data) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The caller's data must hold NumElements times Stride bytes: 100 vertices of 24 bytes
        // make 2400. The cast stands before the product so that it is computed in size_t. Null
        // data leaves the copy empty.
        copy.assign(bytes, bytes + static_cast<size_t>(buffer->NumElements()) * buffer->Stride());
    }
    PushCommand(new CreateVBCommand(handle, std::move(copy), buffer->GetTarget()));
    return handle;
}

ResourceHandle Renderer::CreateVertexBuffer(BufferUsage usage, uint32_t numElements, uint32_t stride,
                                            const void* data) {
    if (!mDevice->HasGraphicsObjects()) return INVALID_RESOURCE_HANDLE;
    ORVU_ASSERT(mVertexBuffers);
    if (!mVertexBuffers) return INVALID_RESOURCE_HANDLE;
    return AddBuffer(*mVertexBuffers, new HWVertexBuffer(this, usage, numElements, stride), data);
}

void Renderer::ReleaseVertexBuffer(ResourceHandle handle) {
    if (mVertexBuffers) mVertexBuffers->Release(handle);
}

ResourceHandle Renderer::CreateIndexBuffer(BufferUsage usage, uint32_t numIndices, const uint16_t* data) {
    if (!mDevice->HasGraphicsObjects() || !mIndexBuffers) return INVALID_RESOURCE_HANDLE;
    return AddBuffer(*mIndexBuffers, new HWIndexBuffer(this, usage, numIndices), data);
}

void Renderer::ReleaseIndexBuffer(ResourceHandle handle) {
    if (mIndexBuffers) mIndexBuffers->Release(handle);
}

// Unlike the buffer functions, this does not ask whether the device keeps graphics objects. Off
// the render thread the handle is returned before the framebuffer exists; the command makes it at
// the next frame start.
ResourceHandle Renderer::CreateRenderTarget(ResourceHandle texture, ResourceHandle depth, ResourceHandle stencil) {
    ORVU_ASSERT(mRenderTargets);
    if (!mRenderTargets) return INVALID_RESOURCE_HANDLE;
    auto* target = new RenderTarget(this, texture, depth, stencil);
    const ResourceHandle handle = mRenderTargets->Add(target);
    if (IsRenderThread())
        target->Initialize();
    else
        PushCommand(new CreateRenderTargetCommand(handle, texture));
    return handle;
}

ResourceHandle Renderer::CreateRenderBuffer(uint32_t flags, uint32_t width, uint32_t height) {
    ORVU_ASSERT(mRenderBuffers);
    if (!mRenderBuffers) return INVALID_RESOURCE_HANDLE;
    auto* buffer = new RenderBuffer(this, flags, width, height);
    const ResourceHandle handle = mRenderBuffers->Add(buffer);
    if (IsRenderThread())
        CreateRenderBufferStorage(flags, width, height, *buffer);
    else
        PushCommand(new CreateRenderBufferCommand(handle, flags, width, height));
    return handle;
}

ResourceHandle Renderer::CreateTextureFromMemory(uint32_t size, const uint8_t* bytes, const char* name,
                                                 const TextureLoadRequest* request) {
    if (!mDevice->HasGraphicsObjects() || !mTextures) return INVALID_RESOURCE_HANDLE;
    return mTextures->AddNamedFromFile(bytes, size, name, request);
}

// Off the render thread, true means only that the work was handed to the queue, not that the data
// was good. The command holds the bare texture pointer, so the texture must outlive it.
bool Renderer::InitializeTexture(HWTexture* texture, uint32_t size, const void* data, bool stream) {
    if (!texture) return false;
    // From here on a non-zero size guarantees a data pointer, which the reader and the copy below
    // both rely on.
    if (!data) size = 0;
    if (IsRenderThread()) {
        BinaryReader reader(static_cast<int32_t>(size), size ? data : nullptr);
        if (texture->Deserialize(reader, stream)) return true;
        char text[256];
        std::snprintf(text, sizeof text,
                      "Renderer::InitializeTexture failed while attempting to initialize a %ux%u texture",
                      texture->Width(), texture->Height());
        ShowMessageBox("Graphics Error", text);
        return false;
    }
    std::vector<uint8_t> copy;
    if (size) copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    PushCommand(new InitializeTextureCommand(texture, std::move(copy), stream));
    return true;
}

// Goes through the queue on the render thread too, so the new contents show only once a later
// BeginFrame has run the command, after those queued before it.
bool Renderer::UpdateTexture(HWTexture* texture, uint32_t size, const void* data) {
    if (!texture) return false;
    PushCommand(new UpdateTextureCommand(texture, size, data));
    return true;
}

bool Renderer::LockUpdateTexture(HWTexture* texture, uint32_t size, const void* data) {
    ORVU_ASSERT_TEXT(size != 0, "buffer_size != 0");
    ORVU_ASSERT_TEXT(data, "texture_data != NULL");
    if (!texture || size == 0 || !data) return false;
    PushCommand(new LockUpdateTextureCommand(texture, size, data));
    return true;
}

void Renderer::InitializeEffect(HWEffect* effect) {
    if (!effect) return;
    if (IsRenderThread())
        effect->Initialize();
    else
        PushCommand(new InitializeEffectCommand(effect));
}

void Renderer::DestroyTexture(HWTexture* texture) {
    if (!texture || texture->mDeviceName == 0) return;
    if (IsRenderThread())
        mDevice->DeleteTexture(texture->mDeviceName);
    else
        PushCommand(new DestroyTextureCommand(texture->mDeviceName));
}

// The counter moves on whatever becomes of the push, so no two pushes carry the same stamp until
// the 32-bit value wraps.
void Renderer::PushShaderConstant(uint32_t nameHash, uint32_t numFloats, const float* floats) {
    ORVU_ASSERT(mConstants);
    if (mConstants) mConstants->Push(nameHash, mPushCounter, numFloats, floats);
    ++mPushCounter;
}

namespace {

// Row 0, column 1 is m[1] and lands in out[4]; row 3, column 0 is m[12] and lands in out[3]. The
// output must not overlap the matrix.
void Transpose(const Matrix4& matrix, float out[16]) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) out[4 * column + row] = matrix.m[4 * row + column];
}

}  // namespace

void Renderer::PushShaderConstantMatrix(uint32_t nameHash, const Matrix4& matrix) {
    float transposed[16];
    Transpose(matrix, transposed);
    PushShaderConstant(nameHash, 16, transposed);
}

// Without a constant set or a matching constant the push is refused with false, yet the counter
// still advances, as in PushShaderConstant.
bool Renderer::PushShaderConstantByIndex(int index, uint32_t numFloats, const float* floats) {
    ShaderConstantSet::Constant* constant = mConstants ? mConstants->GetConstant(index) : nullptr;
    ORVU_ASSERT(constant);
    const bool pushed = constant && mConstants->PushAt(*constant, mPushCounter, numFloats, floats);
    ++mPushCounter;
    return pushed;
}

void Renderer::PushShaderConstantMatrixByIndex(int index, const Matrix4& matrix) {
    float transposed[16];
    Transpose(matrix, transposed);
    PushShaderConstantByIndex(index, 16, transposed);
}

void Renderer::PopShaderConstant(uint32_t nameHash) {
    if (mConstants) mConstants->PopByHash(nameHash);
}

void Renderer::PopShaderConstantByIndex(int index) {
    ShaderConstantSet::Constant* constant = mConstants ? mConstants->GetConstant(index) : nullptr;
    ORVU_ASSERT(constant);
    if (constant) mConstants->Pop(*constant);
}

void Renderer::ResetRenderState() {
    mRenderState.Reset();
    mDevice->ResetRenderState();
}

bool Renderer::BeginFrame() {
    ResetRenderState();
    if (mConstants) mConstants->Reset();
    // Closing comes before TakePending because it puts the buffer on the pending list. It may wait
    // for ReleaseExecuted, so EndFrame is due after every BeginFrame, even one that answered
    // false; without it the next BeginFrame never returns.
    mCommands.CloseWriteBuffer();
    mDevice->ResetFrameState();
    mCommands.TakePending();
    return mCommands.ExecuteAll(*this);
}

void Renderer::EndFrame() {
    // Every callback registered when the frame ends runs once, called outside the lock: a callback
    // may add or remove callbacks (a manager torn down during another one's release). One removed
    // meanwhile is not called any more; one added meanwhile first runs at the next frame's end.
    {
        CriticalSectionLock lock(mCallbackLock);
        mCallbackSnapshot = mFrameCallbacks;
    }
    for (const std::pair<FrameCallback, void*>& entry : mCallbackSnapshot) {
        {
            CriticalSectionLock lock(mCallbackLock);
            if (std::find(mFrameCallbacks.begin(), mFrameCallbacks.end(), entry) == mFrameCallbacks.end()) continue;
        }
        entry.first(entry.second);
    }
    mCallbackSnapshot.clear();
    mCommands.ReleaseExecuted();
}

void Renderer::AddFrameCallback(FrameCallback function, void* userData) {
    CriticalSectionLock lock(mCallbackLock);
    mFrameCallbacks.emplace_back(function, userData);
}

// Erasing keeps the order of the rest, in which EndFrame calls them. It does not touch the
// snapshot EndFrame walks, so a callback may remove itself.
void Renderer::RemoveFrameCallback(FrameCallback function, void* userData) {
    CriticalSectionLock lock(mCallbackLock);
    auto found = std::find(mFrameCallbacks.begin(), mFrameCallbacks.end(), std::make_pair(function, userData));
    if (found != mFrameCallbacks.end()) mFrameCallbacks.erase(found);
}

// Mode 2 saves the push when the constant's newest value has the same bytes. The comparison is
// bytewise, so 0.0 and -0.0 count as different and the value is pushed.
ScopedShaderConstant::ScopedShaderConstant(Renderer& renderer, int mode, int index, uint32_t numFloats,
                                           const float* floats)
    : mRenderer(renderer), mIndex(index) {
    if (mode == 1) return;
    if (mode == 2) {
        ShaderConstantSet* constants = renderer.GetShaderConstants();
        const ShaderConstantSet::Constant* constant = constants ? constants->GetConstant(index) : nullptr;
        // mFreeIndex counts the stacked values, so the top of three is at index 2, and an empty
        // stack must be ruled out first. Equal lengths are checked before memcmp reads numFloats
        // floats from both sides.
        if (constant && constant->mFreeIndex > 0 && constant->mNumFloats == numFloats &&
            std::memcmp(constant->mValues[constant->mFreeIndex - 1].mData, floats, numFloats * sizeof(float)) == 0)
            return;
    }
    // A refused push must not pop the value the caller had pushed before.
    mPushed = renderer.PushShaderConstantByIndex(index, numFloats, floats);
}

// Pops whatever is on top of the constant, so scopes on one constant must end in reverse order,
// and other pushes made inside must be popped by then.
ScopedShaderConstant::~ScopedShaderConstant() {
    if (mPushed) mRenderer.PopShaderConstantByIndex(mIndex);
}
