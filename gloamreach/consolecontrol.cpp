/*
 * Turns console signals and the program's own failure stop into one request that other code polls
 * through the state. The signal handler and RequestFailureStop both go through
 * OnConsoleControlEvent, where an atomic exchange lets one event win and run the stop action.
 * Since this can happen inside a signal handler, the shared data is limited to lock-free atomics.
 */
#include "gloamreach/consolecontrol.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "systemlib/processflavour.h"

namespace {

std::atomic<int> gState{kConsoleRunning};
std::atomic<bool> gFailureStop{false};
std::atomic<void (*)()> gStopAction{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The dedicated server's later events while it stops: its save must not be cut short.
constexpr char kIgnoredMessage[] = "Already shutting down: the signal is ignored until the save is done.\n";

void Handler(int signal) {
    if (OnConsoleControlEvent()) return;
    if (IsDedicatedServer()) {
        // Plain write may be called from a signal handler, unlike stdio. The size less one leaves
        // out the terminating zero.
        const ssize_t written = ::write(STDERR_FILENO, kIgnoredMessage, sizeof(kIgnoredMessage) - 1);
        (void)written;
        return;
    }
    // Not the first: the default action ends the process.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void InstallConsoleControlHandler() {
    struct sigaction action = {};
    action.sa_handler = &Handler;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts are restarted where the platform allows it, instead
    // of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

void RemoveConsoleControlHandler() {
    for (int signal : kSignals) ::signal(signal, SIG_DFL);
}

ConsoleControlState GetConsoleControlState() { return static_cast<ConsoleControlState>(gState.load()); }

void SetConsoleControlState(ConsoleControlState state) { gState.store(state); }

bool OnConsoleControlEvent() {
    int expected = kConsoleRunning;
    // Succeeds just from the running state, so an event during or after shutdown returns false and
    // does not run the action again.
    if (!gState.compare_exchange_strong(expected, kConsoleStopRequested)) return false;
    if (void (*action)() = gStopAction.load()) action();
    return true;
}

void SetConsoleStopAction(void (*action)()) { gStopAction.store(action); }

void RequestFailureStop() {
    // Set before the stop is requested, so that whoever sees this request also sees that it came
    // from a failure.
    gFailureStop.store(true);
    OnConsoleControlEvent();
}

bool IsFailureStopRequested() { return gFailureStop.load(); }
