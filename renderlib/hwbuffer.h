#pragma once
// A device buffer of elements of one stride: what a vertex buffer handle holds. The device makes
// its object from the data in Initialize (at once on the render thread, else through the
// "CreateVB" command) and deletes it with the buffer.
#include <cstdint>

class Renderer;

// How often the data is expected to change; other values reach the device as invalid.
enum class BufferUsage : uint32_t { Static = 9, Stream = 10, Dynamic = 12 };

enum class BufferTarget { Vertex, Index };

class HWBuffer {
public:
    HWBuffer(Renderer* renderer, BufferUsage usage, uint32_t numElements, uint32_t stride);
    // Deletes the device object.
    virtual ~HWBuffer();
    HWBuffer(const HWBuffer&) = delete;
    HWBuffer& operator=(const HWBuffer&) = delete;

    // Makes the device object and uploads NumElements() x Stride() bytes (data may be null).
    // False when the device reports an error.
    virtual bool Initialize(const void* data);
    virtual BufferTarget GetTarget() const = 0;

    uint32_t NumElements() const { return mNumElements; }
    uint32_t Stride() const { return mStride; }
    BufferUsage Usage() const { return mUsage; }
    // 0 until Initialize made the device object.
    uint32_t GetDeviceId() const { return mDeviceId; }
    void SetDeviceId(uint32_t id) { mDeviceId = id; }

private:
    uint32_t mNumElements;
    uint32_t mStride;
    uint32_t mDeviceId = 0;
    BufferUsage mUsage;
    Renderer* mRenderer;
};

class HWVertexBuffer : public HWBuffer {
public:
    using HWBuffer::HWBuffer;
    BufferTarget GetTarget() const override { return BufferTarget::Vertex; }
};

// 16-bit indices into the vertex buffer drawn with it.
class HWIndexBuffer : public HWBuffer {
public:
    HWIndexBuffer(Renderer* renderer, BufferUsage usage, uint32_t numIndices)
        : HWBuffer(renderer, usage, numIndices, sizeof(uint16_t)) {}
    BufferTarget GetTarget() const override { return BufferTarget::Index; }
};
