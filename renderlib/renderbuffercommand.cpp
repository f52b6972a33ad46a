/*
 * Carries out queued resource work against the renderer. Buffers and targets are looked up by
 * handle when the command runs, so one released in the meantime is skipped; textures and effects
 * are dereferenced directly and must still exist then. Texture commands own their bytes, which
 * lets the caller's memory go once the command is constructed. Some commands return the outcome of
 * the creation, others report true regardless.
 */
#include "renderlib/renderbuffercommand.h"

#include "renderlib/hweffect.h"
#include "renderlib/hwtexture.h"
#include "renderlib/renderdevice.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "systemlib/assert.h"
#include "util/binarystream.h"
#include "util/profiler.h"

namespace {

// A compressed texture cannot be made without its data.
void CheckTextureData(const HWTexture* texture, const void* data, uint32_t size) {
    // Only BC3 is held to this; a texture of another format may come without data.
    ORVU_ASSERT_TEXT((data && size != 0) || texture->Format() != PixelFormat::BC3,
                     "( mData != NULL && mDataSize != 0 ) || ( tex->PixelFormat() != PixelFormat::BC3 )");
}

}  // namespace

bool CreateVBCommand::Execute(Renderer& renderer) {
    // A buffer released before its first frame has nothing left to make.
    HWBuffer* buffer = mTarget == BufferTarget::Vertex ? renderer.GetVertexBufferManager()->GetResource(mBuffer)
                                                       : renderer.GetIndexBufferManager()->GetResource(mBuffer);
    if (!buffer) return true;
    // An empty vector's data() need not be null, so the absence of data is passed on explicitly.
    const bool made = buffer->Initialize(mData.empty() ? nullptr : mData.data());
    mData = {};
    return made;
}

bool CreateRenderTargetCommand::Execute(Renderer& renderer) {
    ProfileScope zone("CommandInit", __FILE__, __LINE__);
    // A missing target counts as done, and the result of Initialize does not affect the command's.
    if (RenderTarget* target = renderer.GetRenderTargetManager()->GetResource(mTarget)) target->Initialize();
    return true;
}

bool CreateRenderBufferCommand::Execute(Renderer& renderer) {
    ProfileScope zone("CreateRenderBufferCommand", __FILE__, __LINE__);
    if (RenderBuffer* buffer = renderer.GetRenderBufferManager()->GetResource(mBuffer))
        renderer.CreateRenderBufferStorage(mFlags, mWidth, mHeight, *buffer);
    return true;
}

InitializeTextureCommand::InitializeTextureCommand(HWTexture* texture, std::vector<uint8_t> data, bool stream)
    : mTexture(texture), mData(std::move(data)), mStream(stream) {
    // Checks the member, since the parameter has already been moved from.
    CheckTextureData(texture, mData.empty() ? nullptr : mData.data(), static_cast<uint32_t>(mData.size()));
}

bool InitializeTextureCommand::Execute(Renderer& renderer) {
    // The reader works on mData, which therefore stays filled until Deserialize returns.
    BinaryReader reader(static_cast<int32_t>(mData.size()), mData.empty() ? nullptr : mData.data());
    const bool made = mTexture->Deserialize(reader, mStream);
    mData = {};
    return made;
}

namespace {

std::vector<uint8_t> CopyTexels(uint32_t size, const void* data) {
    // Null data or a zero size both become an empty vector, which Execute later turns back into a
    // null pointer.
    if (!data || size == 0) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace

UpdateTextureCommand::UpdateTextureCommand(HWTexture* texture, uint32_t size, const void* data)
    : mTexture(texture), mData(CopyTexels(size, data)) {
    CheckTextureData(texture, mData.empty() ? nullptr : mData.data(), static_cast<uint32_t>(mData.size()));
}

bool UpdateTextureCommand::Execute(Renderer& renderer) {
    // Unload needs the old device name, so it runs before a new texture is made.
    mTexture->Unload();
    BinaryReader reader(static_cast<int32_t>(mData.size()), mData.empty() ? nullptr : mData.data());
    // Passing false for stream asks for all the levels in the data, not just one small one.
    return mTexture->Deserialize(reader, false);
}

LockUpdateTextureCommand::LockUpdateTextureCommand(HWTexture* texture, uint32_t size, const void* data)
    : mTexture(texture), mData(CopyTexels(size, data)) {
    CheckTextureData(texture, mData.empty() ? nullptr : mData.data(), static_cast<uint32_t>(mData.size()));
}

bool LockUpdateTextureCommand::Execute(Renderer& renderer) {
    mTexture->Unload();
    // Here the bytes are plain pixels of a single level, so no reader is involved.
    mTexture->CreateFromPixels(mData.empty() ? nullptr : mData.data());
    return true;
}

bool InitializeEffectCommand::Execute(Renderer& renderer) { return mEffect->Initialize(); }

bool DestroyTextureCommand::Execute(Renderer& renderer) {
    ProfileScope zone("DestroyTextureComment", __FILE__, __LINE__);
    // Works from the device name alone: HWTexture::Unload clears its own copy right after asking
    // for the destruction, and the texture object may be gone by now.
    renderer.GetDevice().DeleteTexture(mDeviceName);
    return true;
}
