/*
 * Runs the server process from start-up to its exit status: it initialises the application, runs
 * frames at the game's own rate until gStop is set, then saves and shuts down. A signal, the end
 * of the parent process, a Frame that returns false and a console stop request all lead to that
 * one flag. Saving and shutdown come after the loop, so each way of stopping passes through the
 * same steps.
 */
#include <cstdio>
#include <iostream>
#include <memory>

#include "gamelib/game.h"
#include "gloamreach/consolecontrol.h"
#include "networklib/hosting/supervisorsignals.h"
#include "server/serverapplication.h"
#include "simlib/commandlineoptions.h"
#include "simlib/simulation.h"
#include "systemlib/childprocess.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logger.h"
#include "systemlib/timer.h"

namespace {

bool gStop = false;
// "_ShutdownNoSave" stops the scripts without their save ("Shutdown" in place of "SaveAndShutdown").
bool gSave = true;

void OnShutdownSignal(IPCSignal) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[IPC] Received shutdown signal.");
    gStop = true;
}

void OnShutdownNoSaveSignal(IPCSignal signal) {
    // Nothing sets this back to true, so a plain shutdown signal arriving later does not bring the
    // save back.
    gSave = false;
    OnShutdownSignal(signal);
}

}  // namespace

int ServerProcessMain(int argc, char** argv) {
    const int64_t start = GetTimeStamp();
    InstallConsoleControlHandler();
    // Made before the application and released after its save, so the manager is there during
    // start-up, frames and saving.
    auto ipc = std::make_unique<IPCManager>();
    SetIPCManager(ipc.get());

    int result;
    {
        ServerApplication application;
        result = application.Initialize(argc, argv);
        // A failed Initialize skips the loop but still goes through the save and shutdown calls
        // below, and its status is handed to Shutdown.
        gStop = result != 0;

        // One sixtieth of a second holds only while there is no game to ask for its frame time.
        FrameLimiter limiter(1.0f / 60.0f);
        int64_t frameStamp = GetTimeStamp();
        if (cGame* game = application.GetGame()) limiter.SetInterval(game->GetFrameTime());
        limiter.Restart();

        // Signals between processes only for a server a client started with a prefix.
        const std::string& prefix = GetCommandLineOptions().signalPrefix;
        // The handlers are registered before the starting signal is sent, so a client that answers
        // it at once with a shutdown finds them in place.
        if (!prefix.empty()) {
            ipc->SetEnabled(true);
            ipc->RegisterSignalHandler(ipc->GetSignal(prefix + kSignalKill),
                                       IPCSignalHandler::FromFunction(&OnShutdownSignal));
            ipc->RegisterSignalHandler(ipc->GetSignal(prefix + kSignalShutdownNoSave),
                                       IPCSignalHandler::FromFunction(&OnShutdownNoSaveSignal));
            ipc->SendSignal(ipc->GetSignal(prefix + kSignalStarting));
            // A world that became ready during start-up says so now.
            SendPendingSupervisorSignals();
        }
        ProcessWatch parent;
        const uint32_t parentId = GetCommandLineOptions().parentProcessId;
        // A parent that cannot be found has ended already.
        const bool watchParent = parentId != 0;
        const bool parentFound = watchParent && parent.Open(parentId);

        uint64_t frames = 0;
        while (!gStop) {
            // Tested ahead of the frame: if the parent is gone before the first pass, the server
            // stops with no frame run.
            if (watchParent && (!parentFound || parent.HasEnded())) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Parent process is dead, exiting...");
                gStop = true;
            }
            if (!gStop) {
                // Measured from the start of the previous frame, so dt includes the limiter's
                // wait.
                const float dt = GetSecondsSince(frameStamp);
                GetTimeStamp(frameStamp);
                if (!application.Frame(dt)) {
                    gStop = true;
                } else {
                    limiter.Wait(true);
                    // The frame time is read again after each frame because it may have changed; a
                    // new value takes effect with the next wait.
                    limiter.SetInterval(application.GetGame()->GetFrameTime());
                    limiter.Restart();
                }
                ++frames;
            }
            if (GetConsoleControlState() == kConsoleStopRequested) gStop = true;
        }
        // A started game ends with the status its scripts quit with (0 unless they name one).
        if (cGame* game = application.GetGame(); result == 0 && game && game->GetSimulation())
            result = game->GetSimulation()->GetQuitStatus();
        const float seconds = GetSecondsSince(start);
        // The time counts from process start, so start-up lowers the rate: 3600 frames in 72
        // seconds, 12 of them start-up, print 50 and not 60.
        std::cout << "Updates" << frames << "Seconds elapsed:" << seconds << " fps:" << frames / seconds << std::endl;
        std::cout << "Saving Dedicated server data..." << std::endl;
        application.SaveAndShutdown(gSave);

        // The process-wide pointer is cleared before the manager is freed, so it never dangles.
        // Application Shutdown therefore runs without an IPC manager.
        SetIPCManager(nullptr);
        ipc.reset();
        result = application.Shutdown(result);
        // Set only once the save and Shutdown have returned, so whoever reads the finished state
        // knows both calls are over.
        if (GetConsoleControlState() == kConsoleStopRequested) SetConsoleControlState(kConsoleShutdownFinished);
    }
    return result;
}
