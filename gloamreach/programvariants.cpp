#include "gloamreach/programvariants.h"

#include "gloamreach/distributionplatform.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderdevice.h"
#include "renderlib/windowmanager.h"

namespace {

ProgramVariants& Variants() {
    static ProgramVariants variants;
    return variants;
}

ClientDistributionPlatform* MakeClientPlatform() { return new ClientDistributionPlatformImp; }
WindowManager* MakeHeadlessWindow() { return new WindowManager; }
// Until the client has a window, its renderer runs on the null device.
std::unique_ptr<RenderDevice> MakeClientDevice() { return std::make_unique<NullRenderDevice>(); }
GameRenderer* MakeRenderer() { return new GameRenderer; }

}  // namespace

void RegisterProgramVariants(const ProgramVariants& variants) { Variants() = variants; }

const ProgramVariants& GetProgramVariants() { return Variants(); }

void RegisterClientVariants() {
    ProgramVariants variants;
    variants.createPlatform = &MakeClientPlatform;
    variants.createWindow = &MakeHeadlessWindow;
    variants.createRenderer = &MakeRenderer;
    RegisterProgramVariants(variants);
    RegisterRenderDeviceFactory(&MakeClientDevice);
}

ClientDistributionPlatform* CreateDistributionPlatform() {
    const ProgramVariants& variants = Variants();
    return variants.createPlatform ? variants.createPlatform() : new ClientDistributionPlatform;
}

WindowManager* CreateWindowManager() {
    const ProgramVariants& variants = Variants();
    return variants.createWindow ? variants.createWindow() : new WindowManager;
}

GameRenderer* CreateRenderer() {
    const ProgramVariants& variants = Variants();
    return variants.createRenderer ? variants.createRenderer() : nullptr;
}
