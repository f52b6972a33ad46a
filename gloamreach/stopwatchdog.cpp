/*
 * Runs a thread that looks at the probes at each look interval until the destructor sets the
 * finished flag and joins it. Once a stop is seen, it compares the wait of the current
 * window-system step and the stop's own age with the grace. When both have reached it, the end
 * probe gets a line naming the step.
 */
#include "gloamreach/stopwatchdog.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "systemlib/logger.h"

void StopWatchdog::EndProcess(const std::string& line) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s", line.c_str());
    ::_exit(kExitStatus);
}

StopWatchdog::StopWatchdog(Probes probes, std::chrono::milliseconds grace, std::chrono::milliseconds lookInterval)
    : mProbes(std::move(probes)), mGrace(grace), mLookInterval(lookInterval) {
    // Main uses the probes and both durations at once, so the thread starts after they are set.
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
    std::optional<Clock::time_point> stopSeen;
    while (!mWake.wait_for(lock, mLookInterval, [this] { return mFinished; })) {
        if (!mProbes.stopRequested()) continue;
        const Clock::time_point now = mProbes.now();
        if (!stopSeen) stopSeen = now;
        const WindowSystemWatch::Wait wait = mProbes.wait();
        // With a grace of 5000 ms, a step already 9000 ms old when the stop is first seen still
        // gets 5000 ms more.
        if (wait.time < mGrace || now - *stopSeen < mGrace) continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait.time).count();
        mProbes.end(std::string(wait.what) + " for " + std::to_string(ms) +
                    " ms while the client stops; the client ends now");
        return;
    }
}
