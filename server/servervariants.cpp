/*
 * Supplies the makers that turn the shared program into a dedicated server. RegisterServerVariants
 * passes them on as function pointers and builds nothing itself, so it has to run before the
 * program creates its platform, window, renderer or device.
 */
#include "server/servervariants.h"

#include <memory>

#include "gloamreach/programvariants.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderdevice.h"
#include "renderlib/windowmanager.h"
#include "server/serverdistributionplatform.h"

namespace {

// This maker and the next two return plain new objects that the caller must own.
ClientDistributionPlatform* MakeServerPlatform() { return new ServerDistributionPlatformImp; }
WindowManager* MakeNullWindow(RendererBase* renderer, cEventDispatcher* systemEvents) {
    return new WindowManager(renderer, systemEvents);
}
GameRenderer* MakeRenderer() { return new GameRenderer; }
std::unique_ptr<RenderDevice> MakeNullDevice() { return std::make_unique<NullRenderDevice>(); }

}  // namespace

void RegisterServerVariants() {
    ProgramVariants variants;
    variants.createPlatform = &MakeServerPlatform;
    variants.createWindow = &MakeNullWindow;
    variants.createRenderer = &MakeRenderer;
    RegisterProgramVariants(variants);
    RegisterRenderDeviceFactory(&MakeNullDevice);
}
