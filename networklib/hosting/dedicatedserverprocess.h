#pragma once
// A dedicated-server child process of a cluster this client hosts: the process itself and what
// its named signals report (status 0 not started, 1 "_Starting", 2 "_WorldGen", 3 "_Ready"), with
// an error flag that "_ErrPort", "_ErrStartup", a failed start or an early end sets.
//
// The status handlers run inside IPCManager::Poll on the main thread while the game update reads
// the status, so both values are atomics.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "systemlib/childprocess.h"
#include "systemlib/ipcmanager.h"

// How long a stop waits for a child to end after "_Kill": long enough for a large world's save.
inline constexpr std::chrono::milliseconds kDedicatedServerStopLimit{120000};

class cDedicatedServerProcess : public ChildProcess {
public:
    enum Status : int32_t { kNotStarted = 0, kStarting = 1, kWorldGen = 2, kReady = 3 };
    using SignalHandler = void (*)(void* context, IPCSignal signal);

    // A record without a process: it follows signals that tests hand it.
    cDedicatedServerProcess() : cDedicatedServerProcess(std::string(), {}, std::string(), std::string()) {}
    cDedicatedServerProcess(std::string program, std::vector<std::string> arguments, std::string signalPrefix,
                            std::string workingFolder);
    // Unregisters its signals; a child still running gets "_Kill" and is not waited for.
    ~cDedicatedServerProcess() override;

    bool Start();
    // Sets "_Kill" and waits up to the stop limit; a child still running then is ended by force
    // and the stop answers false.
    bool Stop();
    // Every frame: a child that ended before it was stopped is an error.
    void CheckTerminated();
    void RegisterSignals();
    void RegisterSignal(const char* suffix, SignalHandler handler);
    void UnregisterSignals();

    int32_t GetChildProcessStatus() const { return mStatus.load(std::memory_order_relaxed); }
    bool HasError() const { return mError.load(std::memory_order_relaxed); }
    const std::string& GetSignalPrefix() const { return mSignalPrefix; }
    // The child raised the signal of that suffix; other suffixes change nothing.
    void OnSignal(std::string_view suffix);
    void SetError() { mError = true; }
    void SetStopLimit(std::chrono::milliseconds limit) { mStopLimit = limit; }

private:
    struct RegisteredSignal {
        IPCSignal signal;
        SignalHandler handler;
        cDedicatedServerProcess* record;
    };
    // Status 0 and no error again.
    void Reset() {
        mStatus = kNotStarted;
        mError = false;
    }
    bool StopProcess();

    std::string mSignalPrefix;
    std::vector<RegisteredSignal> mRegisteredSignals;
    std::chrono::milliseconds mStopLimit = kDedicatedServerStopLimit;
    std::atomic<int32_t> mStatus{kNotStarted};
    std::atomic<bool> mError{false};
};
