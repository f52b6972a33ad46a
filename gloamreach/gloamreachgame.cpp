#include "gloamreach/gloamreachgame.h"

#include "game/gloamreachsim.h"
#include "gamelib/renderjobthread.h"
#include "gloamreach/programvariants.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"
#include "soundlib/soundsystem.h"

cGloamreachGame::cGloamreachGame() : mOwnedWindow(CreateWindowManager()), mOwnedRenderer(CreateRenderer()) {
    SetWindowManager(mOwnedWindow.get());
    SetRenderer(mOwnedRenderer.get());
    SetEventDispatchers(&mGameEvents, &mSystemEvents);
}

// The simulation still reads the renderer and the window while it goes. The renderer's device
// work ends on the render thread: the device finishes (command 10) and the managers are torn
// down there (command 11) before the renderer itself goes.
cGloamreachGame::~cGloamreachGame() {
    if (mMainSoundProject) GetSoundSystem()->UnloadEventProject(mMainSoundProject);
    ShutdownRenderer();
    if (!mOwnedRenderer) return;
    for (int32_t command : {kRenderCommandDeviceFinish, kRenderCommandDeviceTeardown}) {
        RenderThreadArgs args;
        args.command = command;
        args.device = mOwnedRenderer.get();
        PostRenderCommand(args);
    }
}

Simulation* cGloamreachGame::CreateSimulation() { return new GloamreachSim(this); }

bool cGloamreachGame::DoGameSpecificInitialize() {
    if (SoundSystem* sound = GetSoundSystem()) mMainSoundProject = sound->LoadEventProject("sound/gloamreach.fev");
    return true;
}
