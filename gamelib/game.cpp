#include "gamelib/game.h"

#include <atomic>

#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"
#include "systemlib/orvusemaphore.h"
#include "util/event.h"

void cGame::SetPaused(bool paused) {
    if (mRunState != RUN_STATE_RUNNING && mRunState != RUN_STATE_PAUSED) return;
    int32_t state = paused ? RUN_STATE_PAUSED : RUN_STATE_RUNNING;
    if (state == mRunState) return;
    mRunState = state;
    if (mEventDispatcher) {
        cEvent event;
        event.mType = kEventPause;
        event.mValue = paused ? 1 : 0;
        mEventDispatcher->Dispatch(event);
    }
}

void cGame::SetNetbookMode(bool on) {
    mNetbookMode = on;
    mFrameTime = on ? 1.0f / 30.0f : 1.0f / 60.0f;
    mFrameRateTarget = on ? 30.0f : 60.0f;
}

void cGame::SaveNetbookSetting() {
    IniFileSet* settings = GetIniFileSet();
    IniFile* client = settings ? settings->GetClientIni() : nullptr;
    if (!client) return;
    client->SetValue("MISC", "netbook_mode", mNetbookMode ? "true" : "false");
    settings->SaveAll();
}

void cGame::Print(const char* text) { LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "%s", text); }

namespace {
std::atomic<bool> gThreadedRenderer{false};
std::atomic<bool> gAlternateGC{false};
std::atomic<bool> gPrintTextureInfo{false};
std::atomic<bool> gLuaDebuggerRequested{false};
}  // namespace

bool IsThreadedRendererEnabled() { return gThreadedRenderer.load(std::memory_order_relaxed); }
void SetThreadedRendererEnabled(bool on) { gThreadedRenderer.store(on, std::memory_order_relaxed); }
bool IsAlternateGCMode() { return gAlternateGC.load(std::memory_order_relaxed); }
void SetAlternateGCMode(bool on) { gAlternateGC.store(on, std::memory_order_relaxed); }
bool IsPrintTextureInfo() { return gPrintTextureInfo.load(std::memory_order_relaxed); }
void SetPrintTextureInfo(bool on) { gPrintTextureInfo.store(on, std::memory_order_relaxed); }
bool IsLuaDebuggerRequested() { return gLuaDebuggerRequested.load(std::memory_order_relaxed); }
void SetLuaDebuggerRequested(bool on) { gLuaDebuggerRequested.store(on, std::memory_order_relaxed); }

OrvuSemaphore& GetSimulationLock() {
    static OrvuSemaphore lock;
    return lock;
}

Mutex& GetRenderStateMutex() {
    static Mutex mutex;
    return mutex;
}

const char* ClientDistributionPlatform::GetName() { return "Steam"; }
