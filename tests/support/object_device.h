#pragma once
// A device with objects but no graphics, for tests of the renderer's client paths without GL:
// resource work runs at once on the thread that made the device and is queued from any other
// (to run at the next frame start); buffer uploads hand out ids or fail when told to; textures
// and effects "initialise" without a device object; stage textures are recorded as the null
// device records them, and the last sampler filters set on each stage are kept.
#include <array>
#include <atomic>
#include <thread>

#include "renderlib/hwbuffer.h"
#include "renderlib/nullrenderdevice.h"

namespace testsupport {

class ObjectDevice : public NullRenderDevice {
public:
    struct Filter {
        TextureFilter mag = static_cast<TextureFilter>(-1);
        TextureFilter min = static_cast<TextureFilter>(-1);
        MipFilter mip = static_cast<MipFilter>(-1);
    };

    bool IsRenderThread() const override { return std::this_thread::get_id() == renderThread; }
    bool HasGraphicsObjects() const override { return true; }
    uint32_t TexturePlatform() const override { return 0; }
    bool InitializeBuffer(HWBuffer& buffer, const void*) override {
        if (failUploads) return false;
        buffer.SetDeviceId(++uploads);
        return true;
    }
    void DeleteBuffer(HWBuffer& buffer) override { buffer.SetDeviceId(0); }
    void SetTextureFilter(int stage, TextureFilter mag, TextureFilter min, MipFilter mip) override {
        if (stage >= 0 && stage < RenderState::MaxNumTextureSamplers) filters[stage] = Filter{mag, min, mip};
    }

    std::thread::id renderThread = std::this_thread::get_id();
    std::atomic<bool> failUploads{false};
    std::atomic<uint32_t> uploads{0};
    std::array<Filter, RenderState::MaxNumTextureSamplers> filters{};
};

}  // namespace testsupport
