#pragma once
// Registers the client's program variants for the scope's life and puts back the variants and the
// render-device factory that were registered before: a test that registers its own device (the
// OpenGL one, say) must not hand it to the renderers of the tests after it.
#include "gloamreach/programvariants.h"
#include "renderlib/renderdevice.h"

namespace testsupport {

class ProgramVariantsScope {
public:
    explicit ProgramVariantsScope(WindowMaker window = nullptr, DeviceMaker device = nullptr)
        : mVariants(GetProgramVariants()), mDevice(GetRenderDeviceFactory()) {
        RegisterClientVariants(window, device);
    }
    ~ProgramVariantsScope() {
        RegisterProgramVariants(mVariants);
        RegisterRenderDeviceFactory(mDevice);
    }
    ProgramVariantsScope(const ProgramVariantsScope&) = delete;
    ProgramVariantsScope& operator=(const ProgramVariantsScope&) = delete;

private:
    ProgramVariants mVariants;
    RenderDeviceFactory mDevice;
};

}  // namespace testsupport
