#pragma once
// Named signals between a client and the dedicated-server processes it starts. A signal is a
// POSIX named semaphore used as an auto-reset event: pending once or not at all. Every name
// is placed under a random per-session prefix and created with mode 0600, so only processes
// of the same user that were told the session (the children we start) can reach it. Beside
// each semaphore lies a shared-memory lock file, its system name followed by ".lock", under
// which every sender tests and posts, so senders in several processes cannot leave it pending
// twice.
#include <semaphore.h>

#include <map>
#include <string>
#include <vector>

// Handle of one opened signal; null when there is none.
using IPCSignal = sem_t*;

// Logical signal names are a prefix followed by one of the suffixes below.
inline constexpr char kMasterSignalPrefix[] = "GLR_Master";
inline constexpr char kSecondarySignalPrefix[] = "GLR_Secondary";

inline constexpr char kSignalStarting[] = "_Starting";
inline constexpr char kSignalWorldGen[] = "_WorldGen";
inline constexpr char kSignalReady[] = "_Ready";
inline constexpr char kSignalErrPort[] = "_ErrPort";
inline constexpr char kSignalErrStartup[] = "_ErrStartup";
inline constexpr char kSignalKill[] = "_Kill";
inline constexpr char kSignalShutdownNoSave[] = "_ShutdownNoSave";

struct IPCSignalHandler {
    using Callback = void (*)(void* context, IPCSignal signal);

    void* context = nullptr;
    Callback callback = nullptr;

    bool IsEmpty() const { return context == nullptr && callback == nullptr; }
    bool operator==(const IPCSignalHandler&) const = default;

    // A free function as handler: the function travels as the context and a thunk calls it.
    static IPCSignalHandler FromFunction(void (*function)(IPCSignal signal));
};

class IPCManager {
public:
    // The environment variable through which a child learns its parent's session.
    static constexpr char kSessionVariable[] = "GLR_IPC_SESSION";

    // Disabled. Joins the session named by the environment when it holds a valid one (a
    // child started by a client); otherwise starts a new random session.
    IPCManager();
    // Closes every signal and removes the names this manager created.
    ~IPCManager();
    IPCManager(const IPCManager&) = delete;
    IPCManager& operator=(const IPCManager&) = delete;

    void SetEnabled(bool enabled) { mEnabled = enabled; }
    bool IsEnabled() const { return mEnabled; }

    IPCSignal GetSignal(const std::string& name);
    bool SendSignal(IPCSignal signal);
    void ClearPendingSignals(IPCSignal signal);
    bool RegisterSignalHandler(IPCSignal signal, const IPCSignalHandler& handler);
    bool UnregisterSignalHandler(IPCSignal signal, const IPCSignalHandler& handler);
    // Runs the handler of the first pending registered signal, at most one per call.
    void Poll();

    const std::string& GetSession() const { return mSession; }
    // "GLR_IPC_SESSION=<session>": the entry a child's environment needs to share our signals.
    std::string GetSessionEnvironmentEntry() const;
    // The name the operating system sees for a logical signal name.
    std::string GetSystemName(const std::string& name) const;

private:
    struct OpenSignal {
        IPCSignal handle;
        int lock;      // the shared-memory file the senders lock
        bool created;  // we made the name, so we remove it again
    };

    int LockOf(IPCSignal signal) const;

    std::map<IPCSignal, IPCSignalHandler> mHandlers;
    std::map<std::string, OpenSignal> mSignals;
    std::vector<IPCSignal> mWaitList;
    std::string mSession;
    bool mEnabled = false;
};

// The process's manager (made by the process entry); null when there is none.
IPCManager* GetIPCManager();
void SetIPCManager(IPCManager* manager);
