#include "gloamreach/gloamreachgame.h"

#include "game/gloamreachsim.h"
#include "gamelib/renderjobthread.h"
#include "gloamreach/programvariants.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"
#include "soundlib/soundsystem.h"

cGloamreachGame::cGloamreachGame()
    : mOwnedRenderer(CreateRenderer()), mOwnedWindow(CreateWindowManager(mOwnedRenderer.get(), &mSystemEvents)) {
    SetWindowManager(mOwnedWindow.get());
    SetRenderer(mOwnedRenderer.get());
    SetEventDispatchers(&mGameEvents, &mSystemEvents);
}

// Everything graphic ends on the render thread, where the context is current: frames and updates
// have stopped, so the renderer's shutdown (command 8) waits for no frame; then the device finishes
// (10), its managers are torn down (11) and the window lets go of its context (12).
cGloamreachGame::~cGloamreachGame() {
    if (mMainSoundProject) GetSoundSystem()->UnloadEventProject(mMainSoundProject);
    RenderThreadArgs shutdown;
    shutdown.command = kRenderCommandRendererShutdown;
    shutdown.game = this;
    shutdown.renderer = mOwnedRenderer.get();
    PostRenderCommand(shutdown);
    if (mOwnedRenderer) {
        for (int32_t command : {kRenderCommandDeviceFinish, kRenderCommandDeviceTeardown}) {
            RenderThreadArgs args;
            args.command = command;
            args.device = mOwnedRenderer.get();
            PostRenderCommand(args);
        }
    }
    RenderThreadArgs window;
    window.command = kRenderCommandWindowShutdown;
    window.windowManager = mOwnedWindow.get();
    PostRenderCommand(window);
    SetWindowManager(nullptr);
    SetRenderer(nullptr);
}

Simulation* cGloamreachGame::CreateSimulation() { return new GloamreachSim(this); }

bool cGloamreachGame::DoGameSpecificInitialize() {
    if (SoundSystem* sound = GetSoundSystem()) mMainSoundProject = sound->LoadEventProject("sound/gloamreach.fev");
    return true;
}
