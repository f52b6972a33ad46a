/*
 * Gives the general game object this game's own parts: renderer, window, sound events, simulation,
 * scene and drawing passes. The renderer and the window come from the registered program variants,
 * so those must be registered before a game is constructed. The passes work on the game's
 * renderer, and their makers return null when there is none.
 */
#include "gloamreach/gloamreachgame.h"

#include "game/developerui.h"
#include "game/developeruirenderer.h"
#include "game/gloamreachsim.h"
#include "game/render/depthprepassrenderer.h"
#include "game/render/lightbufferrenderer.h"
#include "game/render/mappasses.h"
#include "game/render/postprocessor.h"
#include "game/render/scene.h"
#include "gloamreach/programvariants.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/windowmanager.h"
#include "simlib/processsettings.h"
#include "soundlib/soundsystem.h"
#include "systemlib/logger.h"
#include "util/pcg32.h"

// The renderer is made first and handed to the base. The window maker goes along as a function, so
// that the base can call it with a renderer and a dispatcher of its own.
cGloamreachGame::cGloamreachGame()
    : cGame(std::unique_ptr<GameRenderer>(CreateRenderer()), [](RendererBase* renderer, cEventDispatcher* events) {
          return std::unique_ptr<WindowManager>(CreateWindowManager(renderer, events));
      }) {
    SeedRandomGenerator(std::time(nullptr));
}

// The game's events go before the sound system does (the game object's destruction).
cGloamreachGame::~cGloamreachGame() {
    // The project stays null when there was no sound system at initialisation, and then there is
    // nothing to unload.
    if (mSoundProject && GetSoundSystem()) GetSoundSystem()->UnloadEventProject(mSoundProject);
    mSoundProject = nullptr;
}

uint32_t cGloamreachGame::SecondsSince2014(std::time_t now) {
    std::tm start{};
    start.tm_year = 2014 - 1900;
    start.tm_mon = 0;
    start.tm_mday = 1;
    // -1 leaves it to mktime() to find out whether daylight saving applied on that date in the
    // local time zone.
    start.tm_isdst = -1;
    // The signed 64-bit step is needed because converting a negative double straight to an
    // unsigned type is undefined. One hour after the start gives 3600; a clock one second before
    // it wraps to 4294967295.
    return static_cast<uint32_t>(static_cast<int64_t>(std::difftime(now, std::mktime(&start))));
}

void cGloamreachGame::SeedRandomGenerator(std::time_t now) { pcg32_srand(SecondsSince2014(now)); }

bool cGloamreachGame::DoGameSpecificInitialize() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GAME_INIT, "cGloamreachGame::DoGameSpecificInitialize()");
    if (SoundSystem* sound = GetSoundSystem()) mSoundProject = sound->LoadEventProject(kSoundProject);
    return true;
}

// What the user does in a developer window stays the developer UI's (the process's, when made).
Simulation* cGloamreachGame::CreateSimulation() {
    auto* sim = new GloamreachSim(this);
    sim->GetGameInputHandler().SetDeveloperUi(DeveloperUi::Get());
    return sim;
}

SceneRoots* cGloamreachGame::CreateScene() { return new Scene; }

std::unique_ptr<LightBufferPass> cGloamreachGame::CreateLightBufferPass() {
    if (!GetRenderer()) return nullptr;
    return std::make_unique<LightBufferRenderer>(*GetRenderer(), GetSecondEventDispatcher());
}

std::unique_ptr<cEventListener> cGloamreachGame::CreateDepthPrepass() {
    if (!GetRenderer()) return nullptr;
    return std::make_unique<DepthPrepassRenderer>(*GetRenderer(), GetSecondEventDispatcher());
}

std::unique_ptr<PostProcessPass> cGloamreachGame::CreatePostProcessPass() {
    if (!GetRenderer()) return nullptr;
    return std::make_unique<PostProcessor>(*GetRenderer(), GetSecondEventDispatcher());
}

std::unique_ptr<MapPass> cGloamreachGame::CreateMapPass() {
    if (!GetRenderer()) return nullptr;
    return std::make_unique<MapPasses>(*GetRenderer());
}

std::unique_ptr<DeveloperUiPass> cGloamreachGame::CreateDeveloperUiPass() {
    if (!GetRenderer() || IsThreadedRendererEnabled()) return nullptr;
    return std::make_unique<DeveloperUiRenderer>(*GetRenderer());
}
