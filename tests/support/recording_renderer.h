#pragma once
// A renderer with its managers over a device that keeps objects without graphics, which keeps
// the vertex buffers it was given (usage, count, stride and the data as floats) and the handles
// released; the handle of a buffer is its index in the list.
#include <memory>
#include <vector>

#include "renderlib/renderer.h"
#include "support/object_device.h"

namespace testsupport {

class RecordingRenderer : public Renderer {
public:
    RecordingRenderer() : Renderer(std::make_unique<ObjectDevice>()) { CreateResourceManagers(); }
    struct Buffer {
        int kind;
        uint32_t count, stride;
        std::vector<float> floats;
    };
    ResourceHandle CreateVertexBuffer(BufferUsage usage, uint32_t count, uint32_t stride, const void* data) override {
        const auto* f = static_cast<const float*>(data);
        buffers.push_back({static_cast<int>(usage), count, stride, std::vector<float>(f, f + count * stride / 4)});
        return static_cast<ResourceHandle>(buffers.size() - 1);
    }
    void ReleaseVertexBuffer(ResourceHandle handle) override {
        if (handle != INVALID_RESOURCE_HANDLE) released.push_back(handle);
    }
    ResourceHandle Stage(int stage) { return GetRenderState().mTextures[stage]; }
    const ObjectDevice::Filter& StageFilter(int stage) {
        return static_cast<ObjectDevice&>(GetDevice()).filters[stage];
    }

    std::vector<Buffer> buffers;
    std::vector<ResourceHandle> released;
};

}  // namespace testsupport
