/*
 * Takes the program from start-up to its exit code: it sets up the console handler, the IPC
 * manager and the watchdog, initialises the application and pumps frames until an end is asked
 * for. The loop ends when MessagePump() returns false or a console stop is requested. A failed
 * start skips the loop but still passes through the same shutdown.
 */
#include <iostream>
#include <memory>

#include "gamelib/game.h"
#include "gloamreach/application.h"
#include "gloamreach/consolecontrol.h"
#include "gloamreach/stopwatchdog.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/timer.h"

int ProcessMain(int argc, char** argv) {
    // The timer needs no finer resolution and the console writes UTF-8 already.
    const int64_t start = GetTimeStamp();
    InstallConsoleControlHandler();
    auto ipc = std::make_unique<IPCManager>();
    SetIPCManager(ipc.get());
    const StopWatchdog watchdog({.stopRequested = [] { return GetConsoleControlState() == kConsoleStopRequested; },
                                 .wait = [] { return WindowSystemWatch::Current(); }});

    int result;
    {
        // The block destroys the application before the watchdog declared above it, so the
        // watchdog lasts through the whole shutdown.
        Application application;
        result = application.Initialize(argc, argv);
        bool quit = result != 0;

        FrameLimiter limiter(1.0f / 60.0f);
        int64_t frameStamp = GetTimeStamp();
        if (cGame* game = application.GetGame()) {
            limiter.SetInterval(game->GetFrameTime());
            limiter.Restart();
        }
        ipc->SetEnabled(true);

        uint64_t frames = 0;
        while (!quit) {
            cGame* game = application.GetGame();
            ORVU_ASSERT(game != NULL);
            // Measured at the top of the frame, so it includes the limiter's wait in the frame
            // before.
            const float dt = GetSecondsSince(frameStamp);
            GetTimeStamp(frameStamp);
            if (!application.MessagePump(dt)) {
                quit = true;
            } else {
                limiter.Wait(game->IsNetbookMode());
                limiter.SetInterval(game->GetFrameTime());
                limiter.Restart();
            }
            ++frames;
            if (GetConsoleControlState() == kConsoleStopRequested) quit = true;
        }
        // A started game ends with the status its scripts quit with (0 unless they name one).
        if (cGame* game = application.GetGame(); result == 0 && game && game->GetSimulation())
            result = game->GetSimulation()->GetQuitStatus();
        const float seconds = GetSecondsSince(start);
        std::cout << "Updates" << frames << "Seconds elapsed:" << seconds << " fps:" << frames / seconds << std::endl;

        // The global pointer is cleared before its object goes, so it never points at a destroyed
        // manager.
        SetIPCManager(nullptr);
        ipc.reset();
        application.Shutdown();
        // Set after Shutdown() has returned, so the state means that the shutdown is through.
        if (GetConsoleControlState() == kConsoleStopRequested) SetConsoleControlState(kConsoleShutdownFinished);
    }
    // A run that its display ended failed, however well it started.
    if (IsFailureStopRequested()) result = 1;
    return result;
}
