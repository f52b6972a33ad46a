#pragma once
// The game object of both programs: the game's simulation on the window and renderer the
// program registered (gloamreach/programvariants.h).
#include <memory>

#include "gamelib/game.h"
#include "systemlib/persistentstorage.h"

class SoundEventProject;

class cGloamreachGame : public cGame {
public:
    cGloamreachGame();
    ~cGloamreachGame() override;

protected:
    Simulation* CreateSimulation() override;
    // Loads the game's main event project when there is sound.
    bool DoGameSpecificInitialize() override;

private:
    // The scripts' persistent strings go through it.
    PersistentStorage mStorage;
    // The game events (input) and the system events (window, focus, quit).
    cEventDispatcher mGameEvents;
    cEventDispatcher mSystemEvents;
    std::unique_ptr<WindowManager> mOwnedWindow;
    std::unique_ptr<GameRenderer> mOwnedRenderer;
    SoundEventProject* mMainSoundProject = nullptr;
};
