/*
 * Runs one frame's messages, update and drawing, either all on the calling thread or shared with
 * the render and update threads. When threaded, Render() sets mUpdatePending and the next
 * UpdateGame() or FinishPendingUpdate() clears it by taking one signal of the done semaphore. Flag
 * and signal must stay paired, or a later wait would block or collect the wrong update.
 */
#include "gloamreach/frameloop.h"

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "simlib/simulation.h"
#include "simlib/simulationlock.h"
#include "systemlib/logger.h"
#include "systemlib/messagebox.h"
#include "systemlib/orvusemaphore.h"

bool FrameLoop::PumpMessages(cGame* game) {
    RenderThreadArgs args;
    args.command = kRenderCommandMessagePump;
    args.game = game;
    PostRenderCommand(args);
    return args.quitRequested;
}

int FrameLoop::UpdateGame(cGame* game, float dt) {
    if (mThreaded && mUpdatePending) {
        SimUpdateThread& thread = GetSimUpdateThread();
        // The result is read only after this wait; before it the update may still be running.
        thread.GetDoneSemaphore().Wait();
        mUpdatePending = false;
        return RestartIfRequested(game, thread.result, false);
    }
    if (mThreaded) {
        // The first frame (or one after a frame that drew nothing): its update runs here, and its
        // first post-update may go at once.
        GetFrameSemaphore().Signal();
    }
    return RestartIfRequested(game, game->Update(dt), true);
}

int FrameLoop::RestartIfRequested(cGame* game, int result, bool inlineUpdate) {
    if (result != 1) return result;
    // A 1 never reaches the caller: ResetGame() giving 2 returns 2, and any other answer returns
    // 0.
    const int restart = game->ResetGame();
    if (restart == 2 && inlineUpdate) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error during game restart!");
        ShowMessageBox("An error occurred while starting the game. Check your log for details.", "Error");
    }
    return restart == 2 ? 2 : 0;
}

bool FrameLoop::ShouldSkipRender(cGame* game) {
    Simulation* sim = game->GetSimulation();
    return sim && sim->IsResetPending();
}

void FrameLoop::Render(cGame* game, float dt, bool skipRender) {
    RenderThreadArgs args;
    args.command = kRenderCommandFrame;
    args.game = game;
    args.frameTime = dt;
    args.skipRender = skipRender;
    args.frameSemaphore = &GetFrameSemaphore();
    args.simUpdateThread = &GetSimUpdateThread();
    if (!mThreaded) {
        RunFrame(args, false);
        return;
    }
    PostRenderCommand(args);
    mUpdatePending = true;
}

void FrameLoop::FinishPendingUpdate() {
    if (!mUpdatePending) return;
    // The result is dropped, so a restart this update asked for is not carried out.
    GetSimUpdateThread().GetDoneSemaphore().Wait();
    mUpdatePending = false;
}
