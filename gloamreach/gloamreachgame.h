#pragma once
// The game object of both programs: the game's simulation and scene roots on the window and
// renderer the program registered (gloamreach/programvariants.h), the game's sound events, and
// the random generator seeded from the clock.
#include <ctime>
#include <memory>

#include "gamelib/game.h"

class SoundEventProject;

class cGloamreachGame : public cGame {
public:
    static constexpr const char* kSoundProject = "sound/gloamreach.fev";

    // Seeds the calling thread's generator from now (SeedRandomGenerator).
    cGloamreachGame();
    // Unloads the game's sound events.
    ~cGloamreachGame() override;

    // "cGloamreachGame::DoGameSpecificInitialize()" (channel 32), then the game's sound events when
    // there is a sound system. Always true.
    bool DoGameSpecificInitialize() override;
    SoundEventProject* GetSoundProject() const { return mSoundProject; }

    // Whole seconds from 1 January 2014 00:00:00 local time to the moment given.
    static uint32_t SecondsSince2014(std::time_t now);
    // Seeds the calling thread's PCG32 generator with SecondsSince2014(now).
    static void SeedRandomGenerator(std::time_t now);

protected:
    Simulation* CreateSimulation() override;
    SceneRoots* CreateScene() override;
    // The light buffer on the game's renderer (none without one).
    std::unique_ptr<LightBufferPass> CreateLightBufferPass() override;
    std::unique_ptr<cEventListener> CreateDepthPrepass() override;
    std::unique_ptr<PostProcessPass> CreatePostProcessPass() override;
    std::unique_ptr<MapPass> CreateMapPass() override;
    // The developer UI is drawn only by the inline renderer: its frames are the main thread's.
    std::unique_ptr<DeveloperUiPass> CreateDeveloperUiPass() override;

private:
    SoundEventProject* mSoundProject = nullptr;
};
