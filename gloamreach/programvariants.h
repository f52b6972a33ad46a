#pragma once
// The pieces that differ between the two programs and are made as objects: the distribution
// platform service, the window and the render device. Each program's main registers its makers
// before start-up; the application and the game object make them through here.
class ClientDistributionPlatform;
class GameRenderer;
class WindowManager;

struct ProgramVariants {
    ClientDistributionPlatform* (*createPlatform)() = nullptr;
    WindowManager* (*createWindow)() = nullptr;
    GameRenderer* (*createRenderer)() = nullptr;
};

void RegisterProgramVariants(const ProgramVariants& variants);
const ProgramVariants& GetProgramVariants();

// The client's: the local store stand-in, the window without a display and the game renderer on
// the null device (the render device's factory is registered with the renderer).
void RegisterClientVariants();

// Each never null: a maker that is not registered gives the do-nothing base.
ClientDistributionPlatform* CreateDistributionPlatform();
WindowManager* CreateWindowManager();
// Null when the program registered no renderer.
GameRenderer* CreateRenderer();
