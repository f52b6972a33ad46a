#pragma once
// Commands that create or change device resources for a thread that may not touch the device:
// queued by the renderer's resource operations and executed at the start of the next render
// frame. A command owns the copy of the data it carries.
#include <cstdint>
#include <vector>

#include "renderlib/hwbuffer.h"
#include "util/resourcemanager.h"

class HWEffect;
class HWTexture;
class Renderer;

class RenderBufferCommand {
public:
    virtual ~RenderBufferCommand() = default;
    // False stops the frame's command run with a message.
    virtual bool Execute(Renderer& renderer) = 0;
    virtual const char* GetName() const = 0;
};

// Makes the vertex buffer's device object from the copied vertices.
class CreateVBCommand : public RenderBufferCommand {
public:
    CreateVBCommand(ResourceHandle buffer, std::vector<uint8_t> data, BufferTarget target = BufferTarget::Vertex)
        : mBuffer(buffer), mTarget(target), mData(std::move(data)) {}
    bool Execute(Renderer& renderer) override;
    const char* GetName() const override { return mTarget == BufferTarget::Vertex ? "CreateVB" : "CreateIndexBuffer"; }

private:
    ResourceHandle mBuffer;
    BufferTarget mTarget;
    std::vector<uint8_t> mData;
};

// Makes the render target's framebuffer. (It reports under the index-buffer name, as the
// render-buffer command does: logs and tools know them by it.)
class CreateRenderTargetCommand : public RenderBufferCommand {
public:
    CreateRenderTargetCommand(ResourceHandle target, ResourceHandle texture) : mTarget(target), mTexture(texture) {}
    bool Execute(Renderer& renderer) override;
    const char* GetName() const override { return "CreateIB"; }

private:
    ResourceHandle mTarget;
    ResourceHandle mTexture;
};

// Allocates the render buffer's storage.
class CreateRenderBufferCommand : public RenderBufferCommand {
public:
    CreateRenderBufferCommand(ResourceHandle buffer, uint32_t flags, uint32_t width, uint32_t height)
        : mBuffer(buffer), mFlags(flags), mWidth(width), mHeight(height) {}
    bool Execute(Renderer& renderer) override;
    const char* GetName() const override { return "CreateIB"; }

private:
    ResourceHandle mBuffer;
    uint32_t mFlags, mWidth, mHeight;
};

// Makes the texture's device object from the copied file data (may be empty).
class InitializeTextureCommand : public RenderBufferCommand {
public:
    InitializeTextureCommand(HWTexture* texture, std::vector<uint8_t> data, bool stream);
    bool Execute(Renderer& renderer) override;
    const char* GetName() const override { return "InitializeTexture"; }

private:
    HWTexture* mTexture;
    std::vector<uint8_t> mData;
    bool mStream;
};

// Remakes the texture from file data. The command keeps its own copy: the caller may rewrite or
// free its buffer before the render thread gets to the command.
class UpdateTextureCommand : public RenderBufferCommand {
public:
    UpdateTextureCommand(HWTexture* texture, uint32_t size, const void* data);
    bool Execute(Renderer& renderer) override;
    const char* GetName() const override { return "UpdateTexture"; }

private:
    HWTexture* mTexture;
    std::vector<uint8_t> mData;
};

// Remakes the texture from raw pixels, copied like UpdateTextureCommand's.
class LockUpdateTextureCommand : public RenderBufferCommand {
public:
    LockUpdateTextureCommand(HWTexture* texture, uint32_t size, const void* data);
    bool Execute(Renderer& renderer) override;
    const char* GetName() const override { return "LockUpdateTexture"; }

private:
    HWTexture* mTexture;
    std::vector<uint8_t> mData;
};

class InitializeEffectCommand : public RenderBufferCommand {
public:
    explicit InitializeEffectCommand(HWEffect* effect) : mEffect(effect) {}
    bool Execute(Renderer& renderer) override;
    const char* GetName() const override { return "InitializeEffect"; }

private:
    HWEffect* mEffect;
};

// Carries only the device name: the texture object may be gone before the command runs.
class DestroyTextureCommand : public RenderBufferCommand {
public:
    explicit DestroyTextureCommand(uint32_t deviceName) : mDeviceName(deviceName) {}
    bool Execute(Renderer& renderer) override;
    const char* GetName() const override { return "DestroyTexture"; }

private:
    uint32_t mDeviceName;
};
