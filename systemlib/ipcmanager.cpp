/*
 * Lets related processes raise and notice named events by mapping each logical name to a POSIX
 * semaphore whose system name carries a session string. GetSignal opens or creates the semaphore
 * together with a lock file and caches both until the manager is destroyed. The handle it returns
 * is what the sending, clearing and registering calls take. SendSignal raises the count from zero
 * to one under the file lock, and Poll takes it back down and runs the registered handler in the
 * caller's thread. Handlers therefore run only while something keeps calling Poll, and the signal
 * operations do nothing until the manager is enabled.
 */
#include "systemlib/ipcmanager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "systemlib/logger.h"
#include "systemlib/securerandom.h"

namespace {

// Stored with release and loaded with acquire, so a thread that gets the pointer also sees the
// manager fully constructed.
std::atomic<IPCManager*> gIPCManager{nullptr};

constexpr size_t kSessionBytes = 12;
constexpr size_t kMinSessionLength = 8;
constexpr size_t kMaxSessionLength = 64;

// The session becomes part of a semaphore name, so only ASCII letters and digits pass; a slash,
// for instance, would break the name's form. The length bounds are inclusive: 8 and 64 characters
// are accepted, 7 and 65 are not, and null is rejected.
bool IsValidSession(const char* text) {
    if (!text) return false;
    size_t length = std::strlen(text);
    if (length < kMinSessionLength || length > kMaxSessionLength) return false;
    return std::all_of(text, text + length, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Two hex digits per byte turn 12 bytes into 24 characters, which a child's IsValidSession
// accepts.
std::string NewSession() {
    uint8_t bytes[kSessionBytes];
    if (!SecureRandomBytes(bytes, sizeof(bytes))) {
        // No kernel randomness: the name still has to differ from every other session.
        uint64_t mix = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                       static_cast<uint64_t>(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&bytes);
        for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<uint8_t>(mix >> ((i % 8) * 8));
    }
    static const char kHex[] = "0123456789abcdef";
    std::string session;
    for (uint8_t b : bytes) {
        // High half first: byte 0x3F appends '3', then 'f'.
        session += kHex[b >> 4];
        session += kHex[b & 15];
    }
    return session;
}

void LogSystemError(const char* call, int error) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "[IPC] %s Error: %s\n", call, std::strerror(error));
}

// Reverses the cast made in FromFunction: the context is the free function itself, not a pointer
// to data.
void CallFunctionHandler(void* context, IPCSignal signal) { reinterpret_cast<void (*)(IPCSignal)>(context)(signal); }

std::string LockName(const std::string& systemName) { return systemName + ".lock"; }

// Holds an exclusive lock on the file for its lifetime; none on -1. A lock whose holder dies
// goes with the holder's descriptor, so no sender can be left waiting for good.
class SendLock {
public:
    explicit SendLock(int fd) : mFd(fd) {
        // flock blocks until the current holder releases the file. An interrupted wait is retried;
        // any other failure sets the descriptor to -1, so the destructor does not unlock what was
        // not locked.
        while (mFd >= 0 && ::flock(mFd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            LogSystemError("flock", errno);
            mFd = -1;
        }
    }
    ~SendLock() {
        if (mFd >= 0) ::flock(mFd, LOCK_UN);
    }
    SendLock(const SendLock&) = delete;
    SendLock& operator=(const SendLock&) = delete;

private:
    int mFd;
};

}  // namespace

IPCManager* GetIPCManager() { return gIPCManager.load(std::memory_order_acquire); }
void SetIPCManager(IPCManager* manager) { gIPCManager.store(manager, std::memory_order_release); }

IPCSignalHandler IPCSignalHandler::FromFunction(void (*function)(IPCSignal signal)) {
    // A null function yields the empty handler, which RegisterSignalHandler refuses.
    if (!function) return {};
    return {reinterpret_cast<void*>(function), &CallFunctionHandler};
}

IPCManager::IPCManager() {
    const char* inherited = std::getenv(kSessionVariable);
    mSession = IsValidSession(inherited) ? std::string(inherited) : NewSession();
}

IPCManager::~IPCManager() {
    // Handles given out by GetSignal are invalid after this loop. Only the side that created a
    // semaphore unlinks the two names; a peer that still has them open can go on using them, since
    // unlinking removes just the name.
    for (auto& [name, open] : mSignals) {
        sem_close(open.handle);
        ::close(open.lock);
        if (open.created) {
            sem_unlink(GetSystemName(name).c_str());
            shm_unlink(LockName(GetSystemName(name)).c_str());
        }
    }
    mSignals.clear();
    mHandlers.clear();
    mWaitList.clear();
    // Cleared only if it still points here, so destroying one manager leaves another registered
    // one in place.
    if (GetIPCManager() == this) SetIPCManager(nullptr);
}

std::string IPCManager::GetSessionEnvironmentEntry() const { return std::string(kSessionVariable) + "=" + mSession; }

// With session "0a1b2c3d", the name "GLR_Master_Ready" becomes "/glr.0a1b2c3d.GLR_Master_Ready",
// and its lock file adds ".lock".
std::string IPCManager::GetSystemName(const std::string& name) const { return "/glr." + mSession + "." + name; }

IPCSignal IPCManager::GetSignal(const std::string& name) {
    if (!mEnabled) return nullptr;
    // One handle per name: repeated calls return the cached one, so the destructor closes it once.
    auto found = mSignals.find(name);
    if (found != mSignals.end()) return found->second.handle;

    const std::string systemName = GetSystemName(name);
    IPCSignal handle = SEM_FAILED;
    bool created = false;
    int error = 0;
    // Open what the peer made, else make it; a peer making it between the two tries is
    // caught by the exclusive create and the name is opened after all.
    for (int attempt = 0; attempt < 3 && handle == SEM_FAILED; ++attempt) {
        handle = sem_open(systemName.c_str(), 0);
        if (handle != SEM_FAILED) break;
        error = errno;
        if (error != ENOENT) break;
        // The initial count is 0, so a new signal starts out not pending.
        handle = sem_open(systemName.c_str(), O_CREAT | O_EXCL, 0600, 0u);
        if (handle != SEM_FAILED) {
            created = true;
            break;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    if (handle == SEM_FAILED) {
        LogSystemError("sem_open", error);
        return nullptr;
    }
    // No exclusive flag here: whichever process comes first makes the lock file, and the others
    // open the same one.
    const int lock = shm_open(LockName(systemName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        LogSystemError("shm_open", errno);
        // Without its lock the signal is not kept, so the semaphore is closed, and unlinked if
        // this call created it.
        sem_close(handle);
        if (created) sem_unlink(systemName.c_str());
        return nullptr;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
        created ? "[IPC] Signal '%s' created  #%p" : "[IPC] Signal '%s' opened  #%p", name.c_str(),
        static_cast<void*>(handle));
    mSignals.emplace(name, OpenSignal{handle, lock, created});
    return handle;
}

int IPCManager::LockOf(IPCSignal signal) const {
    for (const auto& [name, open] : mSignals) {
        if (open.handle == signal) return open.lock;
    }
    return -1;
}

// True means the signal is pending, not that this call posted it. Sending twice before a Poll
// moves the count from 0 to 1 and then leaves it at 1, so the receiver's handler runs once.
bool IPCManager::SendSignal(IPCSignal signal) {
    if (!mEnabled || !signal) return false;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[IPC] Sending signal... #%p", static_cast<void*>(signal));
    // The test and the post are one step for all senders of the name: two of them seeing it
    // clear at once would leave it pending twice.
    SendLock lock(LockOf(signal));
    int value = 0;
    if (sem_getvalue(signal, &value) == 0 && value > 0) return true;  // already pending: an event stays set once
    if (sem_post(signal) != 0) {
        LogSystemError("sem_post", errno);
        return false;
    }
    return true;
}

void IPCManager::ClearPendingSignals(IPCSignal signal) {
    if (!mEnabled || !signal) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[IPC] Clearing pending signals #%p...", static_cast<void*>(signal));
    // Takes counts until EAGAIN reports that none is left.
    for (;;) {
        if (sem_trywait(signal) == 0) continue;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) LogSystemError("sem_trywait", errno);
        return;
    }
}

bool IPCManager::RegisterSignalHandler(IPCSignal signal, const IPCSignalHandler& handler) {
    if (!mEnabled) return false;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[IPC] Registering handler for signal #%p", static_cast<void*>(signal));
    // A handler without a callback could never be called: refused like an empty one.
    if (!signal || handler.IsEmpty() || !handler.callback) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[IPC] Failed to register handler : NULL signal ID or callback");
        return false;
    }
    // Registering the same handler again succeeds without change. A different one replaces it in
    // place, so the signal keeps its single entry and its position in the wait list.
    auto found = mHandlers.find(signal);
    if (found == mHandlers.end()) {
        mHandlers.emplace(signal, handler);
        mWaitList.push_back(signal);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[IPC] Handle #%p added to the Eventhandles",
            static_cast<void*>(signal));
    } else if (!(found->second == handler)) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
            "[IPC] Warning: A different handler was already registered for this signalId. Overriding it.");
        found->second = handler;
    }
    return true;
}

bool IPCManager::UnregisterSignalHandler(IPCSignal signal, const IPCSignalHandler& handler) {
    if (!mEnabled) return false;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[IPC] Unregistering handler for signal #%p", static_cast<void*>(signal));
    auto found = mHandlers.find(signal);
    if (found == mHandlers.end()) return false;
    // Context and callback must both match what is registered; otherwise the registration stays.
    if (!(found->second == handler)) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
            "[IPC] Warning: Trying to unregister a signal with the wrong callback");
        return false;
    }
    mHandlers.erase(found);
    auto inList = std::find(mWaitList.begin(), mWaitList.end(), signal);
    if (inList == mWaitList.end()) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[IPC] Warning: Event Handle not found");
    } else {
        mWaitList.erase(inList);
    }
    return true;
}

void IPCManager::Poll() {
    if (!mEnabled || mHandlers.empty()) return;
    IPCSignal signalled = nullptr;
    // Registration order is priority: if two signals are pending, the earlier registered one is
    // handled now and the other stays pending for a later call.
    for (IPCSignal candidate : mWaitList) {
        int result;
        do {
            // A successful wait consumes the event before its handler runs, so a send made during
            // the handler is kept for the next Poll.
            result = sem_trywait(candidate);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            signalled = candidate;
            break;
        }
        if (errno != EAGAIN) {
            LogSystemError("sem_trywait", errno);
            return;
        }
    }
    if (!signalled) return;
    auto found = mHandlers.find(signalled);
    if (found == mHandlers.end()) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[IPC] Signal #%p not found in handler map",
            static_cast<void*>(signalled));
        return;
    }
    // A copy: the handler may unregister itself.
    IPCSignalHandler handler = found->second;
    handler.callback(handler.context, signalled);
}
