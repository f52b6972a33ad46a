#pragma once
// The pieces that differ between the two programs and are made as objects: the distribution
// platform service, the window and the render device. Each program's main registers its makers
// before start-up; the application and the game object make them through here.
#include <memory>

class ClientDistributionPlatform;
class cEventDispatcher;
class GameRenderer;
class RenderDevice;
class RendererBase;
class WindowManager;

// The window is made after the renderer, whose size it keeps, and raises its events on the game's
// system dispatcher.
using WindowMaker = WindowManager* (*)(RendererBase* renderer, cEventDispatcher* systemEvents);
using DeviceMaker = std::unique_ptr<RenderDevice> (*)();

struct ProgramVariants {
    ClientDistributionPlatform* (*createPlatform)() = nullptr;
    WindowMaker createWindow = nullptr;
    GameRenderer* (*createRenderer)() = nullptr;
};

void RegisterProgramVariants(const ProgramVariants& variants);
const ProgramVariants& GetProgramVariants();

// The client's: the local store stand-in and the game renderer, with the window and render device
// given (the client program's SDL window and OpenGL ES 2 device), by default the window without a
// display and the null device (the device's factory is registered with the renderer).
void RegisterClientVariants(WindowMaker window = nullptr, DeviceMaker device = nullptr);

// Each never null: a maker that is not registered gives the do-nothing base.
ClientDistributionPlatform* CreateDistributionPlatform();
WindowManager* CreateWindowManager(RendererBase* renderer, cEventDispatcher* systemEvents);
// Null when the program registered no renderer.
GameRenderer* CreateRenderer();
