#pragma once
// Bounds a stop the client cannot complete. Once a stop is asked for (a console close event or a
// failure stop), the frame loop and then the shutdown wait on the render thread; a render thread
// that stays in one command that waits on the window system (RenderThread::TimeInCommand) for the
// grace period will not come back (an X server or a driver that stopped answering). The watchdog then logs one line and ends the process with status 1. Every
// file the program saves is written to a temporary file and renamed into place, so ending there
// leaves none half written.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class StopWatchdog {
public:
    static constexpr std::chrono::milliseconds kDefaultGrace{5000};
    static constexpr int kExitStatus = 1;

    // stopRequested: whether a stop was asked for; timeInCommand: how long the render thread has
    // been in its current command. Both are asked on the watchdog's own thread.
    StopWatchdog(std::function<bool()> stopRequested, std::function<std::chrono::steady_clock::duration()> timeInCommand,
                 std::chrono::milliseconds grace = kDefaultGrace);
    // Ends the watchdog's thread: the program got to its end by itself.
    ~StopWatchdog();
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

private:
    void Main();

    std::function<bool()> mStopRequested;
    std::function<std::chrono::steady_clock::duration()> mTimeInCommand;
    std::chrono::milliseconds mGrace;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mFinished = false;
    std::thread mThread;
};
