#pragma once
// A game renderer over the draw-log device that also writes into the device's log the vertex
// buffers made ("Create <kind> <count> <stride> -> <handle>", their floats kept) and released
// ("Release <handle>"), and adds to each draw line the tops of the shade constants and the world
// translation when the draw has them. Effects can be put in place under a name before their
// users load it.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hweffect.h"
#include "support/draw_log_device.h"

namespace rendertest {

class ShadeLogDevice : public testsupport::DrawLogDevice {
public:
    void Draw(const Matrix4* world, uint32_t first, uint32_t count, PrimitiveType type) override {
        DrawLogDevice::Draw(world, first, count, type);
        std::string& line = log.back();
        line = line.substr(0, line.find(" stencil"));
        char extra[160] = "";
        if (ShaderConstantSet* constants = mRenderer->GetShaderConstants()) {
            const ShaderConstantSet::Value* colour = constants->GetTop(0x77F51ADE);
            const ShaderConstantSet::Value* strength = constants->GetTop(0xCCD01A8E);
            if (colour && strength)
                std::snprintf(extra, sizeof extra, " colour=%g,%g,%g,%g strength=%g", colour->mData[0],
                              colour->mData[1], colour->mData[2], colour->mData[3], strength->mData[0]);
        }
        line += extra;
        if (world) line += " at=" + Number((*world)[3]) + "," + Number((*world)[11]);
    }
    static std::string Number(float value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
};

class LoggingGameRenderer : public GameRenderer {
public:
    LoggingGameRenderer()
        : GameRenderer(std::make_unique<ShadeLogDevice>()), device(static_cast<ShadeLogDevice*>(&GetDevice())) {
        InitializeOffMainThread();
        // What the renderer makes for itself (the interface's unit quad) is no test's business.
        device->Clear();
    }

    ResourceHandle CreateVertexBuffer(BufferUsage usage, uint32_t count, uint32_t stride, const void* data) override {
        const ResourceHandle handle = GameRenderer::CreateVertexBuffer(usage, count, stride, data);
        const auto* floats = static_cast<const float*>(data);
        buffers[handle] = std::vector<float>(floats, floats + count * stride / 4);
        device->Log("Create " + std::to_string(static_cast<int>(usage)) + " " + std::to_string(count) + " " +
                    std::to_string(stride) + " -> " + std::to_string(handle));
        return handle;
    }
    void ReleaseVertexBuffer(ResourceHandle handle) override {
        if (handle != INVALID_RESOURCE_HANDLE) device->Log("Release " + std::to_string(handle));
        GameRenderer::ReleaseVertexBuffer(handle);
    }
    // An effect made in code, registered under the name its user loads; this keeps a reference.
    ResourceHandle PutEffect(const char* name) { return GetEffectManager()->AddNamed(new HWEffect, name); }
    std::vector<std::string> Take() { return device->Take(); }

    ShadeLogDevice* device;
    std::map<ResourceHandle, std::vector<float>> buffers;
};

}  // namespace rendertest
