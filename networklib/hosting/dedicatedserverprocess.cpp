/*
 * Starts, watches and stops one server child, with named signals bringing its progress in and
 * carrying the request to stop out. Start hooks up the handlers before it launches the process;
 * they then update the status and the error flag, which Stop or a restart clears once the old
 * child has been dealt with. The handlers hold a plain pointer to the record, so they have to be
 * unregistered before it is destroyed.
 */
#include "networklib/hosting/dedicatedserverprocess.h"

#include "networklib/networklog.h"

namespace {

// How often a stop that is still waiting says so.
constexpr std::chrono::milliseconds kStopProgressInterval{5000};

// The context is the record that RegisterSignal handed over together with the handler.
void ReportStatus(void* context, const char* word, const char* suffix) {
    auto* record = static_cast<cDedicatedServerProcess*>(context);
    NET_LOG("[IPC] Received %s %s signal !", record->GetSignalPrefix().c_str(), word);
    record->OnSignal(suffix);
}

// Handlers are plain function pointers, so each status has a function of its own to supply its
// suffix.
void OnStarting(void* context, IPCSignal) { ReportStatus(context, "Starting", kSignalStarting); }
void OnWorldGen(void* context, IPCSignal) { ReportStatus(context, "WorldGen", kSignalWorldGen); }
void OnReady(void* context, IPCSignal) { ReportStatus(context, "Ready", kSignalReady); }

void OnErrorSignal(void* context, IPCSignal) {
    NET_LOG("[IPC] Received error signal");
    static_cast<cDedicatedServerProcess*>(context)->SetError();
}

}  // namespace

cDedicatedServerProcess::cDedicatedServerProcess(std::string program, std::vector<std::string> arguments,
                                                 std::string signalPrefix, std::string workingFolder)
    : ChildProcess(std::move(program), std::move(arguments), std::move(workingFolder)),
      mSignalPrefix(std::move(signalPrefix)) {
    // The child's console reader must not take the lines typed for the client.
    SetNullInput(true);
}

// Done before the members go, since a signal arriving later would call a handler with a dangling
// record.
cDedicatedServerProcess::~cDedicatedServerProcess() { UnregisterSignals(); }

void cDedicatedServerProcess::OnSignal(std::string_view suffix) {
    if (suffix == kSignalStarting)
        mStatus = kStarting;
    else if (suffix == kSignalWorldGen)
        mStatus = kWorldGen;
    else if (suffix == kSignalReady)
        mStatus = kReady;
    else if (suffix == kSignalErrPort || suffix == kSignalErrStartup)
        mError = true;
}

bool cDedicatedServerProcess::Start() {
    if (GetChildProcessStatus() != kNotStarted) {
        StopProcess();
        Reset();
        UnregisterSignals();
    }
    // Registered before the launch, so that even the child's first signal finds its handler.
    RegisterSignals();
    const std::string killName = mSignalPrefix + kSignalKill;
    const std::string noSaveName = mSignalPrefix + kSignalShutdownNoSave;
    // A stale setting from an earlier run must not end the new child.
    if (IPCManager* ipc = GetIPCManager()) {
        ipc->ClearPendingSignals(ipc->GetSignal(killName));
        ipc->ClearPendingSignals(ipc->GetSignal(noSaveName));
    }
    if (!ChildProcess::Start(killName, noSaveName)) {
        // No child will raise these signals, so the handlers go again; the error flag stays set
        // for whoever watches the record.
        UnregisterSignals();
        NET_LOG("[Error] Dedicated server process failed to start.");
        mError = true;
        return false;
    }
    return true;
}

// True when nothing was running or the child ended in time; false when the request failed or the
// child had to be killed.
bool cDedicatedServerProcess::StopProcess() {
    if (!IsRunning()) return true;
    if (!Terminate(false)) return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + mStopLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        // The shorter of the two times keeps the last wait within the limit: a limit of 7000 ms is
        // waited for as 5000 and then about 2000.
        if (WaitForExit(std::min(left, kStopProgressInterval))) return true;
        // Once the deadline has passed the loop ends with its own message, so no progress line is
        // logged.
        if (Clock::now() < deadline) NET_LOG("Waiting for the %s dedicated server to shut down...", mSignalPrefix.c_str());
    }
    NET_LOG("[Error] The %s dedicated server did not shut down in time; ending it.", mSignalPrefix.c_str());
    Kill();
    return false;
}

// The record is cleared however the stop went; only the returned value tells a forced end from an
// orderly one.
bool cDedicatedServerProcess::Stop() {
    const bool stopped = StopProcess();
    Reset();
    UnregisterSignals();
    return stopped;
}

void cDedicatedServerProcess::CheckTerminated() {
    // A record without a running child has nothing to report; only one that should be running and
    // has exited is an error.
    if (!IsRunning() || !HasExited()) return;
    NET_LOG("[Error] Dedicated server process terminated prematurely.");
    mError = true;
}

void cDedicatedServerProcess::RegisterSignals() {
    RegisterSignal(kSignalStarting, &OnStarting);
    RegisterSignal(kSignalWorldGen, &OnWorldGen);
    RegisterSignal(kSignalReady, &OnReady);
    RegisterSignal(kSignalErrPort, &OnErrorSignal);
    RegisterSignal(kSignalErrStartup, &OnErrorSignal);
}

void cDedicatedServerProcess::RegisterSignal(const char* suffix, SignalHandler handler) {
    IPCManager* ipc = GetIPCManager();
    if (!ipc) return;
    IPCSignal signal = ipc->GetSignal(mSignalPrefix + suffix);
    if (!signal) return;
    // Cleared before the handler is added, so that a signal left from an earlier run is not taken
    // for this child's.
    ipc->ClearPendingSignals(signal);
    // Only registrations that succeeded are remembered, so UnregisterSignals undoes exactly those.
    if (ipc->RegisterSignalHandler(signal, {this, handler})) mRegisteredSignals.push_back({signal, handler, this});
}

void cDedicatedServerProcess::UnregisterSignals() {
    IPCManager* ipc = GetIPCManager();
    for (const RegisteredSignal& entry : mRegisteredSignals)
        if (ipc) ipc->UnregisterSignalHandler(entry.signal, {entry.record, entry.handler});
    // With the list empty a second call does nothing, as when the destructor follows Stop.
    mRegisteredSignals.clear();
}
