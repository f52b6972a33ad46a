/*
 * Keeps the program's one device factory in an atomic and makes devices from it, falling back to
 * the null device.
 */
#include "renderlib/renderdevice.h"

#include <atomic>

#include "renderlib/hweffect.h"
#include "renderlib/nullrenderdevice.h"

namespace {

std::atomic<RenderDeviceFactory> gFactory{nullptr};

}  // namespace

void RegisterRenderDeviceFactory(RenderDeviceFactory factory) { gFactory.store(factory); }

RenderDeviceFactory GetRenderDeviceFactory() { return gFactory.load(); }

std::unique_ptr<RenderDevice> CreateRenderDevice() {
    // Loaded once, so the pointer tested is the pointer called even if the registration changes
    // meanwhile.
    if (RenderDeviceFactory factory = gFactory.load()) return factory();
    return std::make_unique<NullRenderDevice>();
}

HWEffect* RenderDevice::CreateEffect(const char* fileName) { return new HWEffect(fileName, HasGraphicsObjects()); }
