#pragma once
// A device with objects but no graphics: the renderer runs its client paths (commands are queued
// off the render thread and run at the next frame start) while the test decides which thread is
// the render thread and whether buffer uploads fail.
#include <atomic>
#include <thread>

#include "renderlib/hwbuffer.h"
#include "renderlib/nullrenderdevice.h"

class FakeObjectDevice : public NullRenderDevice {
public:
    bool IsRenderThread() const override { return std::this_thread::get_id() == renderThread; }
    bool HasGraphicsObjects() const override { return true; }
    uint32_t TexturePlatform() const override { return 0; }
    bool InitializeBuffer(HWBuffer& buffer, const void*) override {
        if (failUploads) return false;
        buffer.SetDeviceId(++uploads);
        return true;
    }
    void DeleteBuffer(HWBuffer& buffer) override { buffer.SetDeviceId(0); }

    std::thread::id renderThread = std::this_thread::get_id();
    std::atomic<bool> failUploads{false};
    std::atomic<uint32_t> uploads{0};
};
