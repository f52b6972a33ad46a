/*
 * Keeps the window size and the graphics settings. Sizes come from the settings at Initialize or
 * from resize events, and SetWindowSize copies them to the renderer and the client size. Changed
 * settings wait in a list guarded by mPendingLock, where the getters see them at once, ahead of
 * the ini file. ApplySettings moves them into the ini file and saves it if any change asked for
 * that.
 */
#include "renderlib/windowmanager.h"

#include <cstdlib>
#include <cstring>

#include "renderlib/renderer.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/processflavour.h"

namespace {
std::atomic<bool> gNoVSync{false};

constexpr int32_t kDefaultWidth = 1280;
constexpr int32_t kDefaultHeight = 720;

// The dedicated server has no client.ini: the keys the client keeps there are the cluster's.
IniFile* ClientSettings() {
    // Null until the ini file set exists; callers then fall back to their defaults or do nothing.
    IniFileSet* settings = GetIniFileSet();
    if (!settings) return nullptr;
    return IsDedicatedServer() ? settings->GetClusterIni() : settings->GetClientIni();
}

// A size of 0 would make every projection infinite: a side below 1 is no size.
int32_t SideOr(int32_t side, int32_t fallback) { return side >= 1 ? side : fallback; }
}  // namespace

cEvent MakeWindowEvent(WindowEvent type, int32_t first, int32_t second) {
    cEvent event;
    event.type = type;
    // A float holds whole numbers exactly up to 16777216, so window sizes and positions in the
    // usual range come back unchanged.
    event.mX = static_cast<float>(first);
    event.mY = static_cast<float>(second);
    return event;
}

WindowManager::WindowManager(RendererBase* renderer, cEventDispatcher* systemEvents)
    : mRenderer(renderer), mSystemEvents(systemEvents) {
    // The dispatcher may be null: the manager then hears no events, and Raise does nothing.
    if (mSystemEvents)
        for (WindowEvent id : {kWindowEventApplyMode, kWindowEventResized, kWindowEventMoved})
            mSystemEvents->AddListener(this, id);
}

// The render thread may still be raising a resize.
WindowManager::~WindowManager() { StopListening(); }

bool WindowManager::Initialize() {
    mHasFocus = true;
    // A headless client draws nowhere and keeps no size; the dedicated server sizes its renderer
    // (the projections of every frame) from the settings.
    if (!IsDedicatedServer()) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "WindowManager::Initialize");
    mFullscreen = ReadFullscreenSetting();
    const bool fullscreen = mFullscreen;
    // A missing key, "0", a negative number and text without digits all end as 1280 here, the last
    // because it parses as 0.
    const int32_t width =
        SideOr(GetGraphicsInt(fullscreen ? "fullscreen_width" : "windowed_width", kDefaultWidth), kDefaultWidth);
    const int32_t height =
        SideOr(GetGraphicsInt(fullscreen ? "fullscreen_height" : "windowed_height", kDefaultHeight), kDefaultHeight);
    SetWindowSize(width, height);
    return true;
}

// Changes nothing: it ignores the requested mode and answers false.
bool WindowManager::SetDisplayMode(uint32_t, uint32_t, bool) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SetDisplayMode");
    return false;
}

bool WindowManager::HandleEvent(const cEvent& event) {
    // A headless client keeps no size (see Initialize).
    if (event.type != kWindowEventResized || !IsDedicatedServer()) return false;
    constexpr float kLargest = 65535.0f;
    // The range is tested while the values are still floats, because converting one that does not
    // fit an int32_t is undefined. NaN fails the comparisons too, and the old size stays.
    if (event.mX >= 1.0f && event.mY >= 1.0f && event.mX <= kLargest && event.mY <= kLargest)
        SetWindowSize(static_cast<int32_t>(event.mX), static_cast<int32_t>(event.mY));
    return false;
}

int32_t WindowManager::GetFullscreenDisplayID() const { return GetGraphicsInt("display_id", 0); }

int32_t WindowManager::GetFullscreenDisplayRefreshRate() const { return GetGraphicsInt("refresh_rate", 60); }

void WindowManager::SetWindowSize(int32_t width, int32_t height) {
    if (mRenderer) {
        mRenderer->mWindowWidth = width;
        mRenderer->mWindowHeight = height;
    }
    // Negative sides become 0 first; converted directly, -1 would turn into 4294967295.
    mClientWidth = static_cast<uint32_t>(width > 0 ? width : 0);
    mClientHeight = static_cast<uint32_t>(height > 0 ? height : 0);
}

void WindowManager::Raise(WindowEvent type, int32_t first, int32_t second) {
    if (mSystemEvents) mSystemEvents->Dispatch(MakeWindowEvent(type, first, second));
}

// Relaxed order is enough, as the flag stands alone and publishes no other data.
bool IsNoVSync() { return gNoVSync.load(std::memory_order_relaxed); }
void SetNoVSync(bool on) { gNoVSync.store(on, std::memory_order_relaxed); }

// The caller must hold mPendingLock and copy the value before letting go: the pointer leads into
// the list, which a setter or ApplySettings may change.
const std::string* WindowManager::FindPendingSetting(const char* key) const {
    for (const auto& [name, value] : mPendingSettings)
        if (name == key) return &value;
    return nullptr;
}

std::string WindowManager::GetGraphicsSetting(const char* key, const char* fallback) const {
    {
        // The lock covers only the pending list and is released before the ini file is consulted.
        // The fallback must not be null, since it may become the returned string.
        std::lock_guard<std::mutex> guard(mPendingLock);
        if (const std::string* pending = FindPendingSetting(key)) return *pending;
    }
    IniFile* ini = ClientSettings();
    const char* value = ini ? ini->GetValue("GRAPHICS", key, nullptr) : nullptr;
    return value ? value : fallback;
}

int32_t WindowManager::GetGraphicsInt(const char* key, int32_t fallback) const {
    // The fallback stands in only for a missing key. A value that is present is parsed up to its
    // first non-digit, so "60Hz" gives 60 and "abc" gives 0.
    if (!HasGraphicsSetting(key)) return fallback;
    return static_cast<int32_t>(std::strtol(GetGraphicsSetting(key, "").c_str(), nullptr, 10));
}

bool WindowManager::HasGraphicsSetting(const char* key) const {
    {
        std::lock_guard<std::mutex> guard(mPendingLock);
        if (FindPendingSetting(key)) return true;
    }
    IniFile* ini = ClientSettings();
    return ini && ini->GetValue("GRAPHICS", key, nullptr) != nullptr;
}

bool WindowManager::ReadFullscreenSetting() const {
    // Compares just the first four characters, with case: "true" and "true " count as fullscreen,
    // "True" and "1" do not.
    return std::strncmp(GetGraphicsSetting("fullscreen", "false").c_str(), "true", 4) == 0;
}

void WindowManager::SetGraphicsSetting(const char* key, const std::string& value, bool saveNow) {
    std::lock_guard<std::mutex> guard(mPendingLock);
    // A key written again keeps only its last value: a drag's moves do not pile up.
    std::erase_if(mPendingSettings, [&](const auto& pending) { return pending.first == key; });
    mPendingSettings.emplace_back(key, value);
    // Once asked for, a save stays due until ApplySettings; a later change with saveNow false does
    // not cancel it.
    mPendingSave = mPendingSave || saveNow;
}

void WindowManager::SetGraphicsInt(const char* key, int32_t value, bool saveNow) {
    SetGraphicsSetting(key, std::to_string(value), saveNow);
}

void WindowManager::ApplySettings() {
    std::vector<std::pair<std::string, std::string>> writes;
    bool save;
    {
        std::lock_guard<std::mutex> guard(mPendingLock);
        // Swapping takes the whole list in one step, so other threads can queue new changes while
        // these are written without the lock.
        writes.swap(mPendingSettings);
        save = mPendingSave;
        mPendingSave = false;
    }
    IniFile* ini = ClientSettings();
    if (!ini) return;
    for (const auto& [key, value] : writes) ini->SetValue("GRAPHICS", key.c_str(), value.c_str());
    // The set cannot be null here, because ini was taken from it.
    if (save) GetIniFileSet()->SaveAll();
}
