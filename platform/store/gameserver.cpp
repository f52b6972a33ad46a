#include "platform/store/gameserver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "systemlib/inifile.h"

StoreGameServer::~StoreGameServer() { Shutdown(); }

bool StoreGameServer::Init(uint32_t, uint16_t, uint16_t gamePort, uint16_t queryPort, int32_t, const char*) {
    if (mStarted) return false;
    const char* settingsPath = std::getenv(kSettingsVariable);
    if (!settingsPath || !*settingsPath) return false;
    IniFile settings;
    if (!settings.Load(settingsPath)) return false;
    std::string registry = settings.GetValue("GAMESERVER", "registry", "");
    if (registry.empty()) return false;
    if (registry.back() != '/') registry += '/';
    const std::string portFile = registry + std::to_string(queryPort) + ".port";
    // The registration is the file's creation: exactly one game server gets each port.
    const int descriptor = ::open(portFile.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    const std::string owner = std::to_string(::getpid()) + "\n";
    const ssize_t written = ::write(descriptor, owner.data(), owner.size());
    ::close(descriptor);
    if (written != static_cast<ssize_t>(owner.size())) {
        ::unlink(portFile.c_str());
        return false;
    }
    mPortFile = portFile;
    mGamePort = gamePort;
    mQueryPort = queryPort;
    mStarted = true;
    return true;
}

void StoreGameServer::LogOnAnonymous() {
    if (mStarted) mPending.push_back(kCallbackServersConnected);
}

void StoreGameServer::LogOff() {
    if (!mLoggedOn) return;
    mLoggedOn = false;
    mPending.push_back(kCallbackServersDisconnected);
}

bool StoreGameServer::BInitWorkshopForGameServer(uint32_t, const std::string& folder) {
    if (!mStarted) return false;
    mWorkshopFolder = folder;
    return true;
}

void StoreGameServer::RegisterCallback(int32_t callbackId, Callback callback, void* context) {
    mCallbacks.push_back({callbackId, callback, context});
}

void StoreGameServer::UnregisterCallbacks(void* context) {
    std::erase_if(mCallbacks, [context](const Registration& r) { return r.context == context; });
}

void StoreGameServer::RunCallbacks() {
    std::vector<int32_t> pending;
    pending.swap(mPending);
    for (int32_t id : pending) {
        if (id == kCallbackServersConnected) mLoggedOn = true;
        for (const Registration& registration : std::vector<Registration>(mCallbacks)) {
            if (registration.id == id) registration.callback(registration.context, id);
        }
    }
}

void StoreGameServer::Shutdown() {
    if (!mStarted) return;
    ::unlink(mPortFile.c_str());
    mPortFile.clear();
    mStarted = false;
    mLoggedOn = false;
}
