#include "renderlib/windowmanager.h"

#include <cstdlib>
#include <cstring>

#include "renderlib/renderer.h"
#include "systemlib/inifile.h"

namespace {
std::atomic<bool> gNoVSync{false};

IniFile* ClientSettings() {
    IniFileSet* settings = GetIniFileSet();
    return settings ? settings->GetClientIni() : nullptr;
}
}  // namespace

cEvent MakeWindowEvent(WindowEvent type, int32_t first, int32_t second) {
    cEvent event;
    event.type = type;
    event.mX = static_cast<float>(first);
    event.mY = static_cast<float>(second);
    return event;
}

WindowManager::WindowManager(RendererBase* renderer, cEventDispatcher* systemEvents)
    : mRenderer(renderer), mSystemEvents(systemEvents) {}

bool WindowManager::Initialize() {
    mHasFocus = true;
    return true;
}

int32_t WindowManager::GetFullscreenDisplayID() const { return GetGraphicsInt("display_id", 0); }

int32_t WindowManager::GetFullscreenDisplayRefreshRate() const { return GetGraphicsInt("refresh_rate", 60); }

void WindowManager::SetWindowSize(int32_t width, int32_t height) {
    if (mRenderer) {
        mRenderer->mWindowWidth = width;
        mRenderer->mWindowHeight = height;
    }
    mClientWidth = static_cast<uint32_t>(width > 0 ? width : 0);
    mClientHeight = static_cast<uint32_t>(height > 0 ? height : 0);
}

void WindowManager::Raise(WindowEvent type, int32_t first, int32_t second) {
    if (mSystemEvents) mSystemEvents->Dispatch(MakeWindowEvent(type, first, second));
}

bool IsNoVSync() { return gNoVSync.load(std::memory_order_relaxed); }
void SetNoVSync(bool on) { gNoVSync.store(on, std::memory_order_relaxed); }

std::string GetGraphicsSetting(const char* key, const char* fallback) {
    IniFile* ini = ClientSettings();
    const char* value = ini ? ini->GetValue("GRAPHICS", key, nullptr) : nullptr;
    return value ? value : fallback;
}

int32_t GetGraphicsInt(const char* key, int32_t fallback) {
    IniFile* ini = ClientSettings();
    const char* value = ini ? ini->GetValue("GRAPHICS", key, nullptr) : nullptr;
    return value ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : fallback;
}

bool HasGraphicsSetting(const char* key) {
    IniFile* ini = ClientSettings();
    return ini && ini->GetValue("GRAPHICS", key, nullptr) != nullptr;
}

bool ReadFullscreenSetting() { return std::strncmp(GetGraphicsSetting("fullscreen", "false").c_str(), "true", 4) == 0; }

void SetGraphicsSetting(const char* key, const std::string& value, bool saveNow) {
    IniFile* ini = ClientSettings();
    if (!ini) return;
    ini->SetValue("GRAPHICS", key, value.c_str());
    if (saveNow) GetIniFileSet()->SaveAll();
}

void SetGraphicsInt(const char* key, int32_t value, bool saveNow) {
    SetGraphicsSetting(key, std::to_string(value), saveNow);
}
