/*
 * Keeps one table of maker functions and builds the platform service, the window and the renderer
 * from it. A Create function uses whatever the table holds at the moment of the call, so
 * registration has to come first. The caller takes ownership of the object it gets.
 */
#include "gloamreach/programvariants.h"

#include "gloamreach/distributionplatform.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderdevice.h"
#include "renderlib/windowmanager.h"

namespace {

ProgramVariants& Variants() {
    // Built on first use, so it can be registered from any point of start-up; until then every
    // maker in it is null.
    static ProgramVariants variants;
    return variants;
}

ClientDistributionPlatform* MakeClientPlatform() { return new ClientDistributionPlatformImp; }
WindowManager* MakeHeadlessWindow(RendererBase* renderer, cEventDispatcher* systemEvents) {
    return new WindowManager(renderer, systemEvents);
}
std::unique_ptr<RenderDevice> MakeNullDevice() { return std::make_unique<NullRenderDevice>(); }
GameRenderer* MakeRenderer() { return new GameRenderer; }

}  // namespace

// Replaces the whole table: a maker left null here also clears the one registered before.
void RegisterProgramVariants(const ProgramVariants& variants) { Variants() = variants; }

const ProgramVariants& GetProgramVariants() { return Variants(); }

void RegisterClientVariants(WindowMaker window, DeviceMaker device) {
    ProgramVariants variants;
    variants.createPlatform = &MakeClientPlatform;
    variants.createWindow = window ? window : &MakeHeadlessWindow;
    variants.createRenderer = &MakeRenderer;
    RegisterProgramVariants(variants);
    RegisterRenderDeviceFactory(device ? device : &MakeNullDevice);
}

ClientDistributionPlatform* CreateDistributionPlatform() {
    const ProgramVariants& variants = Variants();
    return variants.createPlatform ? variants.createPlatform() : new ClientDistributionPlatform;
}

WindowManager* CreateWindowManager(RendererBase* renderer, cEventDispatcher* systemEvents) {
    const ProgramVariants& variants = Variants();
    return variants.createWindow ? variants.createWindow(renderer, systemEvents)
                                 : new WindowManager(renderer, systemEvents);
}

GameRenderer* CreateRenderer() {
    const ProgramVariants& variants = Variants();
    // No base object stands in for a missing renderer, so callers must test for null, as the pass
    // makers of cGloamreachGame do.
    return variants.createRenderer ? variants.createRenderer() : nullptr;
}
