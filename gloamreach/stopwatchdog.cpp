#include "gloamreach/stopwatchdog.h"

#include <unistd.h>

#include <utility>

#include "systemlib/logger.h"

namespace {
// How often the watchdog looks: a small part of the grace, and nothing next to a frame's work.
constexpr std::chrono::milliseconds kLookInterval{250};
}  // namespace

StopWatchdog::StopWatchdog(std::function<bool()> stopRequested,
                           std::function<std::chrono::steady_clock::duration()> timeInCommand,
                           std::chrono::milliseconds grace)
    : mStopRequested(std::move(stopRequested)), mTimeInCommand(std::move(timeInCommand)), mGrace(grace) {
    mThread = std::thread(&StopWatchdog::Main, this);
}

StopWatchdog::~StopWatchdog() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mFinished = true;
    }
    mWake.notify_all();
    mThread.join();
}

void StopWatchdog::Main() {
    std::unique_lock<std::mutex> lock(mLock);
    // The grace counts from the stop too: a command that was long in progress when the stop came
    // (a message box the user left up) gets its full grace to end after it.
    std::chrono::steady_clock::time_point stopSeen{};
    while (!mWake.wait_for(lock, kLookInterval, [this] { return mFinished; })) {
        if (!mStopRequested()) continue;
        if (stopSeen == std::chrono::steady_clock::time_point{}) stopSeen = std::chrono::steady_clock::now();
        if (mTimeInCommand() < mGrace || std::chrono::steady_clock::now() - stopSeen < mGrace) continue;
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
            "The render thread has been stuck in one command for %lld ms while the client stops; the client ends now",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(mTimeInCommand()).count()));
        ::_exit(kExitStatus);
    }
}
