#pragma once
// Bounds a stop the client cannot complete. Once a stop is asked for (a console close event or a
// failure stop), the frame loop and then the shutdown wait on the window system: the render
// commands, the renderer's end and the device's teardown, and the window's release
// (gamelib/windowsystemwatch.h). A step that stays waiting there for the grace period will not
// come back (an X server or a driver that stopped answering). The watchdog then logs one line and
// ends the process with status 1. Every file the program saves is written to a temporary file and
// renamed into place, so ending there leaves none half written.
//
// The grace counts from the stop too: a step long in progress when the stop came (a message box
// the user left up) gets its full grace to end after it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "gamelib/windowsystemwatch.h"

class StopWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultGrace{5000};
    // How often the watchdog looks: a small part of the grace, and nothing next to a frame's work.
    static constexpr std::chrono::milliseconds kLookInterval{250};
    static constexpr int kExitStatus = 1;

    // Logs the line and ends the process with kExitStatus.
    [[noreturn]] static void EndProcess(const std::string& line);

    // What the watchdog reads and does, each asked on its own thread.
    struct Probes {
        std::function<bool()> stopRequested;
        // The step waiting on the window system now (WindowSystemWatch::Current).
        std::function<WindowSystemWatch::Wait()> wait;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // Given the line that says why.
        std::function<void(const std::string& line)> end = EndProcess;
    };

    explicit StopWatchdog(Probes probes, std::chrono::milliseconds grace = kDefaultGrace,
                          std::chrono::milliseconds lookInterval = kLookInterval);
    // Ends the watchdog's thread: the program got to its end by itself.
    ~StopWatchdog();
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

private:
    void Main();

    Probes mProbes;
    std::chrono::milliseconds mGrace;
    std::chrono::milliseconds mLookInterval;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mFinished = false;
    std::thread mThread;
};
