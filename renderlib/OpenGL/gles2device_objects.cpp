// The OpenGL ES 2 device: the GL objects behind buffers, render targets, render buffers and
// textures.
#include <algorithm>
#include <vector>

#include "renderlib/OpenGL/glenums.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/hwbuffer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/renderer.h"
#include "renderlib/rendertarget.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/binarystream.h"

namespace {

// Whatever is not a vertex buffer counts as an index buffer. InitializeBuffer also uses the result
// to choose which recorded binding to forget.
GLenum BufferTargetOf(const HWBuffer& buffer) {
    return buffer.GetTarget() == BufferTarget::Vertex ? GL_ARRAY_BUFFER : GL_ELEMENT_ARRAY_BUFFER;
}

GLenum BufferUsageOf(BufferUsage usage) {
    switch (usage) {
        case BufferUsage::Static:
            return GL_STATIC_DRAW;
        case BufferUsage::Stream:
            return GL_STREAM_DRAW;
        case BufferUsage::Dynamic:
            return GL_DYNAMIC_DRAW;
    }
    // Reached only by a value outside the enumeration. The returned constant is no valid usage, so
    // glBufferData raises an error and InitializeBuffer returns false.
    ORVU_BREAK_AT();
    return GL_INVALID_VALUE;
}

// Subtracting one flips the lowest set bit and those below it: 64 & 63 is 0, while 96 & 95 leaves
// 64. Zero needs its own test, as it would otherwise pass.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

// Null data allocates the storage with undefined contents. The new buffer stays bound on return.
bool GLES2RenderDevice::InitializeBuffer(HWBuffer& buffer, const void* data) {
    GLuint id = 0;
    gGL.GenBuffers(1, &id);
    const GLenum target = BufferTargetOf(buffer);
    gGL.BindBuffer(target, id);
    // The element count is widened first, so the byte size is computed in the pointer-sized type:
    // 70000 elements of 32 bytes give 2240000.
    gGL.BufferData(target, static_cast<GLsizeiptr>(buffer.NumElements()) * buffer.Stride(), data,
                   BufferUsageOf(buffer.Usage()));
    // Stored before the error is read, so that DeleteBuffer can still release the name when the
    // upload failed.
    buffer.SetDeviceId(id);
    // The binding moved behind the render state: the next draw binds its buffer again.
    RenderState& state = mRenderer->GetRenderState();
    if (target == GL_ARRAY_BUFFER)
        state.mBoundVertexBuffer = INVALID_RESOURCE_HANDLE;
    else
        state.mBoundIndexBuffer = INVALID_RESOURCE_HANDLE;
    // glGetError reports errors still queued from earlier calls too, so one left unread elsewhere
    // would make this buffer count as failed.
    return gGL.GetError() == GL_NO_ERROR;
}

// Id 0 marks a buffer without a device object, which the draw methods skip. Calling this again
// deletes name 0, which GL ignores.
void GLES2RenderDevice::DeleteBuffer(HWBuffer& buffer) {
    const GLuint id = buffer.GetDeviceId();
    gGL.DeleteBuffers(1, &id);
    buffer.SetDeviceId(0);
}

// Only reserves the name. BindRenderTarget attaches the texture, depth and stencil when the target
// is first used.
bool GLES2RenderDevice::InitializeRenderTarget(RenderTarget& target) {
    gGL.GenFramebuffers(1, &target.mFramebuffer);
    return true;
}

void GLES2RenderDevice::DeleteFramebuffer(uint32_t framebuffer) { gGL.DeleteFramebuffers(1, &framebuffer); }

bool GLES2RenderDevice::CreateRenderBufferStorage(uint32_t flags, uint32_t width, uint32_t height,
                                                  RenderBuffer& buffer) {
    GLuint id = 0;
    gGL.GenRenderbuffers(1, &id);
    gGL.BindRenderbuffer(GL_RENDERBUFFER, id);
    const bool depth = flags & RENDER_BUFFER_DEPTH, stencil = flags & RENDER_BUFFER_STENCIL;
    const auto w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
    // The combined case must be tested first, or a request for both would end up with depth alone.
    // Its packed format comes from an OpenGL ES 2 extension, while the two single formats are
    // core.
    if (depth && stencil)
        gGL.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, w, h);
    else if (depth)
        gGL.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
    else if (stencil)
        gGL.RenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, w, h);
    else
        ORVU_BREAK_AT_MSG("Unexpected render buffer type");
    // Kept signed because -1 stands for no device object, both in BindRenderTarget and in
    // DeleteRenderbuffer.
    buffer.mDeviceId = static_cast<int32_t>(id);
    return true;
}

void GLES2RenderDevice::DeleteRenderbuffer(int32_t id) {
    if (id == -1) return;
    const auto name = static_cast<GLuint>(id);
    gGL.DeleteRenderbuffers(1, &name);
}

void GLES2RenderDevice::DeleteTexture(uint32_t deviceName) { gGL.DeleteTextures(1, &deviceName); }

// Reads one queued GL error, which also clears it, and only logs: neither caller changes its
// result. CreateTextureFromPixels reports through here too, under the same message text.
void GLES2RenderDevice::ReportTextureError(const HWTexture& texture) {
    const GLenum error = gGL.GetError();
    if (error == GL_NO_ERROR) return;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER,
        "ERROR: HWTexture::DeserializeTexture failed on %s. glGetError returned 0x%x", texture.GetName().c_str(),
        error);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "%dx%d format: 0x%x mips: %d", texture.Width(), texture.Height(),
        glenums::TextureFormat(texture.Format()), static_cast<int>(texture.NumMips()));
}

// Expects the reader to stand at the data of level first, and last to be a valid index into the
// level list. Levels are read in sequence.
void GLES2RenderDevice::UploadLevels(HWTexture& texture, BinaryReader& reader, uint32_t first, uint32_t last) {
    const std::vector<HWTexture::Mip>& mips = texture.Mips();
    const PixelFormat format = texture.Format();
    const GLenum glFormat = glenums::TextureFormat(format);
    const bool compressed = HWTexture::IsCompressedFormat(format);
    const TextureType type = texture.Type();
    std::vector<uint8_t> level;
    for (uint32_t i = first; i <= last; ++i) {
        const HWTexture::Mip& mip = mips[i];
        GLsizei width = mip.mWidth, height = mip.mHeight;
        // Block compression works in 4x4 texel blocks, and a streamed level is uploaded as level
        // 0, so its sides are rounded up to whole blocks: 6 becomes 8, 2 becomes 4 and 4 stays.
        if (compressed && texture.IsLowResolution()) {
            width = (width + 3) & ~3;
            height = (height + 3) & ~3;
        }
        // A level the reader does not hold whole gets storage without pixels; the buffer GL reads
        // is never shorter than the level it describes (rows padded to the unpack alignment).
        const void* pixels = nullptr;
        if (mip.mDataSize > 0 && mip.mDataSize <= reader.GetBytesLeft()) {
            // With an unpack alignment of 4, a row of 15 bytes is read as 16, so three spare bytes
            // per row cover the worst case. Bytes the file does not supply stay zero.
            const uint64_t needed = HWTexture::LevelDataSize(format, static_cast<uint32_t>(width),
                                                             static_cast<uint32_t>(height)) +
                                    3u * static_cast<uint64_t>(height);
            level.assign(static_cast<size_t>(std::max<uint64_t>(mip.mDataSize, needed)), 0);
            reader.ReadBytes(mip.mDataSize, level.data());
            pixels = level.data();
        }
        // GL levels count from 0 whatever was skipped: with first at 1, the file's level 1 becomes
        // GL level 0.
        const GLint glLevel = static_cast<GLint>(i - first);
        if (compressed) {
            const GLenum target = type == TextureType::Cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
            gGL.BindTexture(target, texture.mDeviceName);
            gGL.CompressedTexImage2D(target, glLevel, glFormat, width, height, 0, static_cast<GLsizei>(mip.mDataSize),
                                     pixels);
        } else {
            gGL.BindTexture(GL_TEXTURE_2D, texture.mDeviceName);
            // OpenGL ES 2 demands that the internal format equal the pixel format, hence the same
            // value twice.
            gGL.TexImage2D(GL_TEXTURE_2D, glLevel, static_cast<GLint>(glFormat), width, height, 0, glFormat,
                           GL_UNSIGNED_BYTE, pixels);
        }
    }
}

// Chooses the range of levels, refuses or skips, and only then creates the GL texture. A streamed
// load uploads a single smaller level and marks the texture as low resolution.
bool GLES2RenderDevice::DeserializeTexture(HWTexture& texture, BinaryReader& reader, bool stream) {
    ORVU_ASSERT_TEXT(texture.Platform() == PLATFORM_OPENGL, "Platform() == PLATFORM_OPENGL");
    // Taking the smaller count keeps later indexing inside the level list, even if the stated
    // number of levels is larger. With no levels the call succeeds without creating a GL texture.
    const uint32_t mipCount = std::min<uint32_t>(texture.NumMips(), static_cast<uint32_t>(texture.Mips().size()));
    if (mipCount == 0) return true;
    const HWTexture::Mip& top = texture.Mips()[0];
    const bool shrink =
        HWTexture::UseSmallTextures() && mipCount > 1 && IsPowerOfTwo(top.mWidth) && IsPowerOfTwo(top.mHeight);
    const bool full = mipCount < 2 || !stream;
    uint32_t first, last;
    if (full) {
        // With 8 levels the full range is 0 to 7, or 1 to 7 when shrinking.
        last = mipCount - 1;
        first = std::min<uint32_t>(shrink ? 1 : 0, last);
    } else {
        // Streaming takes level 1, or level 2 when shrinking. The limit matters for a chain of two
        // levels, where shrinking still ends at level 1.
        first = last = std::min<uint32_t>(mipCount - 1, shrink ? 2 : 1);
    }
    // The device cannot hold a level larger than its maximum: the texture is refused whole.
    const HWTexture::Mip& largest = texture.Mips()[first];
    // Tested on the first level to be uploaded, so a 4096 texture whose top level is dropped
    // passes a limit of 2048. Refusing here leaves no GL name behind and the reader where it was.
    if (mMaxTextureSize > 0 && (largest.mWidth > mMaxTextureSize || largest.mHeight > mMaxTextureSize)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "ERROR: %s is %ux%u, larger than the device's largest texture (%d)",
            texture.GetName().c_str(), largest.mWidth, largest.mHeight, mMaxTextureSize);
        return false;
    }
    // Level data is stored back to back, so the dropped levels must be read past. The size is cut
    // to what the reader still holds.
    for (uint32_t i = 0; i < first; ++i) {
        const uint32_t size = texture.Mips()[i].mDataSize;
        std::vector<uint8_t> skipped(std::min(size, reader.GetBytesLeft()));
        reader.ReadBytes(static_cast<uint32_t>(skipped.size()), skipped.data());
    }

    gGL.GenTextures(1, &texture.mDeviceName);
    // These cached values must match the parameters sent below, because SetSamplerPair compares
    // against them and would skip a change it believes is already made.
    texture.mWrapS = texture.mWrapT = GL_CLAMP_TO_EDGE;
    texture.mMagFilter = GL_LINEAR;
    // A mipmapped filter needs a complete chain; with a single level uploaded, GL would treat the
    // texture as incomplete.
    texture.mMinFilter = full && first != last ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
    // Must precede UploadLevels, which reads the flag to round block sizes. SetTextureFilter later
    // uses it to keep mipmapping off.
    texture.SetLowResolution(!full);

    const TextureType type = texture.Type();
    if (HWTexture::IsCompressedFormat(texture.Format()) && type == TextureType::D3) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
            "%s - %s: The engine doesn't currently support 3D textures. Did you mean to use a 2D texture?", __FILE__,
            texture.GetName().c_str());
    } else if (HWTexture::IsCompressedFormat(texture.Format()) && type != TextureType::D2 &&
               type != TextureType::Cube) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
            "%s - %s: Could not determine the type of this texture. Should likely be 2D. Try re-exporting the "
            "texture in the correct format.",
            __FILE__, texture.GetName().c_str());
    } else if (HWTexture::IsCompressedFormat(texture.Format()) || type == TextureType::D2) {
        UploadLevels(texture, reader, first, last);
    }

    gGL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(texture.mMinFilter));
    gGL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(texture.mMagFilter));
    gGL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(texture.mWrapS));
    gGL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(texture.mWrapT));
    ReportTextureError(texture);
    // The upload bound this texture on the active stage without going through SetTexture, so the
    // recorded handle no longer describes the binding.
    ForgetActiveStageBinding();
    return true;
}

bool GLES2RenderDevice::CreateTextureFromPixels(HWTexture& texture, const void* pixels) {
    ORVU_ASSERT_TEXT(!HWTexture::IsCompressedFormat(texture.Format()), "!IsCompressedFormat(PixelFormat())");
    ORVU_ASSERT_TEXT(texture.Type() == TextureType::D2, "TextureType() == TextureType::D2");
    gGL.GenTextures(1, &texture.mDeviceName);
    gGL.BindTexture(GL_TEXTURE_2D, texture.mDeviceName);
    const GLenum format = glenums::TextureFormat(texture.Format());
    // Null pixels reserve storage with undefined contents. Otherwise the rows must be padded to
    // the current unpack alignment.
    gGL.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), static_cast<GLsizei>(texture.Width()),
                   static_cast<GLsizei>(texture.Height()), 0, format, GL_UNSIGNED_BYTE, pixels);
    texture.mMinFilter = texture.mMagFilter = GL_LINEAR;
    texture.mWrapS = texture.mWrapT = GL_CLAMP_TO_EDGE;
    // GL's default minification filter uses mipmaps, which would leave this single-level texture
    // incomplete. OpenGL ES 2 also requires edge clamping for sizes that are not powers of two.
    gGL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gGL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gGL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gGL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    ReportTextureError(texture);
    ForgetActiveStageBinding();
    return true;
}
