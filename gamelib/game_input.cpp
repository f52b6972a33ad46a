// The game object's input manager: made on the window, told the local player, sampled on its own
// thread until the game ends.
#include "gamelib/game.h"
#include "gameservicelib/gameservice.h"
#include "inputlib/windowinputmanager.h"
#include "systemlib/assert.h"

void cGame::InputManagerDeleter::operator()(Input::IInputManager* input) const { delete input; }

void cGame::StartInputManager(GameWindow* window) {
    mOwnedInputManager.reset(WindowInputManager::Create(mFrameRateTarget, window));
    mInputManager = mOwnedInputManager.get();
    ORVU_ASSERT(NULL != mInputManager);
    if (!mInputManager) return;
    if (mGameService) {
        const PlayerId* thePlayer = GetGameServicePlayer(0);
        // The player is handed over before Start, so the sampling thread already knows it when it
        // begins.
        ORVU_ASSERT(NULL != thePlayer);
        mInputManager->SetPlayer(thePlayer);
    }
    mInputManager->Start();
}

void cGame::StopInputManager() {
    // Join comes first: the thread must have ended before reset deletes the object it samples for.
    if (mOwnedInputManager) mOwnedInputManager->Join();
    // Compared before the reset, while get() still names the old object; a pointer to another
    // manager stays.
    if (mInputManager == mOwnedInputManager.get()) mInputManager = nullptr;
    mOwnedInputManager.reset();
}

void cGame::SetNetbookMode(bool on) {
    mNetbookMode = on;
    mFrameTime = on ? 1.0f / 30.0f : 1.0f / 60.0f;
    mFrameRateTarget = on ? 30.0f : 60.0f;
    // With no manager yet, StartInputManager passes the stored rate to Create.
    if (mInputManager) mInputManager->SetSampleRate(mFrameRateTarget);
}
