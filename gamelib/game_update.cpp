// The game object's frame: the update of everything but drawing, the reset and quit requests,
// pause and netbook mode, the events it sends and hears, and the scripts' calls it makes.
#include <chrono>
#include <cstring>
#include <lua.hpp>

#include "gamelib/broadcaststream.h"
#include "gamelib/droskloader.h"
#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "gameservicelib/gameservice.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/web/accountclient.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/manager/networkmanager.h"
#include "renderlib/windowmanager.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "simlib/simulationlock.h"
#include "soundlib/soundsystem.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/processflavour.h"
#include "transport/gettime.h"
#include "util/profiler.h"

namespace {

// A null text leaves the event's mText as constructed, and without a dispatcher the event is
// dropped.
void DispatchGameEvent(cEventDispatcher* dispatcher, int32_t id, const char* text) {
    if (!dispatcher) return;
    cEvent event;
    event.type = id;
    if (text) event.mText = text;
    dispatcher->Dispatch(event);
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Runs one frame and returns 1 when a reset is waiting, 2 when the game is to end and 0 otherwise.
// The order matters: the server's pause is settled first because it decides the dt that everything
// after it sees, and the window size is delivered before the simulation steps.
int32_t cGame::Update(float dt) {
    const bool dedicated = IsDedicatedServer();
    if (dedicated) {
        UpdatePauseState();
        if (mSimPaused) {
            if (mCloudServer.cloudServer) UpdateCloudServerIdle(dt);
            // The idle countdown above got the real dt. From here a paused frame passes 0 to the
            // online managers, the simulation and the statistics.
            dt = 0.0f;
        }
        if (mIdleExitRequested) return 2;
    }
    mNetworkTime = RakNet::GetTimeMS();
    if (mNetworkManager) mNetworkManager->SetNetworkTime(mNetworkTime);
    // The dedicated server settled its pause above.
    if (!dedicated && mSimulation && mNetworkManager)
        mSimulation->SetNetworkHold(mNetworkManager->ShouldHoldSimulation());
    ProfileScope zone("Update", __FILE__, __LINE__);
    // Leaves before any manager or the simulation is updated. The flag stays set, so each further
    // Update returns 1 too until ResetGame clears it.
    if (mResetRequested) return 1;
    if (mWindowManager) mWindowManager->ApplySettings();
    UpdateOnlineManagers(dt);
    DeliverWindowResize();

    // A cloud shutdown requested by the idle check takes the same way out as a quit.
    const bool quit = IsQuitRequested() || mCloudShutdownRequested;
    int32_t result = 0;
    if (mSimulation) {
        // The scripts are told of the shutdown and the simulation is not stepped again in this
        // frame.
        if (mSimulation->IsQuitRequested() || quit) {
            RequestShutdown();
            return 2;
        }
        RecordUpdateTime();
        // With the threaded renderer the step's first post-update waits for the frame's copy.
        mSimulation->ClearFirstPostUpdateOfFrame();
        // A false from FrameUpdate becomes 2, but the rest of the frame, services included, still
        // runs before it is returned.
        result = mSimulation->FrameUpdate(dt, false) ? 0 : 2;
        if (mRunState != RUN_STATE_PAUSED && mRunState != RUN_STATE_NEITHER) OnSimulationUpdated();
        if (dedicated) {
            if (mCloudServer.cloudServer) SendServerStats(dt);
        } else if (mDebugRender) {
            mSimulation->DebugRenderSelected();
        }
    } else if (quit) {
        RequestShutdown();
        return 2;
    }
    UpdateServices();
    return result;
}

void cGame::UpdateOnlineManagers(float dt) {
    GetAccountClient().Update(dt);
    mItemDropManager->Update(dt);
    if (mNetworkManager) mNetworkManager->Update(dt);
    if (cShardManager* shards = GetShardManager()) shards->Update(dt);
}

// The game service on both programs; sound and the broadcast stream only where there is a player.
void cGame::UpdateServices() {
    if (mGameService) {
        ProfileScope zone("mGameService", __FILE__, __LINE__);
        UpdateGameService();
    }
    if (IsDedicatedServer()) return;
    if (mSoundSystem) {
        ProfileScope zone("mSoundSystem", __FILE__, __LINE__);
        mSoundSystem->Update();
    }
    mBroadcastStream->Update();
}

void cGame::RecordUpdateTime() {
    // mUpdateClock, when set, replaces the steady clock; its value is taken as seconds.
    const double now = mUpdateClock ? mUpdateClock() : SteadySeconds();
    // A negative mLastStepTime means no step has been timed yet, so the first sample is 0 instead
    // of the whole clock reading.
    if (mLastStepTime < 0.0) mLastStepTime = now;
    // The running count modulo the array size makes a ring in which the newest sample overwrites
    // the oldest. Steps at 10.000 s and 10.016 s store about 16 ms.
    mUpdateTimes[mUpdateTimeCount++ % kUpdateTimeSamples] = static_cast<float>((now - mLastStepTime) * 1000.0);
    mLastStepTime = now;
}

float cGame::GetAverageUpdateTime() const {
    float sum = 0.0f;
    for (float sample : mUpdateTimes) sum += sample;
    // Divides by the size of the whole ring, not by the samples taken, so the figure is a true
    // average only after kUpdateTimeSamples steps.
    return sum / static_cast<float>(kUpdateTimeSamples);
}

int32_t cGame::ResetGame() {
    RenderThreadArgs args;
    args.command = kRenderCommandRendererShutdown;
    args.game = this;
    args.renderer = mRenderer;
    args.frameSemaphore = &GetFrameSemaphore();
    args.runInline = GetRenderThread().IsRunInline();
    // Posted ahead of StartPlaying, so the command to shut the old renderer down is queued or run
    // before the new game starts.
    PostRenderCommand(args);
    const bool started = StartPlaying();
    // Cleared even if the start failed; the result 2 is then the only sign of the failure.
    mResetRequested = false;
    return started ? 0 : 2;
}

bool cGame::RequestShutdown() {
    // The simulation lock is held for the whole call into the script and released on return.
    std::lock_guard<Mutex> guard(GetSimulationLock());
    CallScriptGlobal("RequestShutdown", nullptr);
    return true;
}

void cGame::DisplayAntiAddictionNotification(const std::string& text) {
    if (!text.empty()) CallScriptGlobal("DisplayAntiAddictionNotification", &text);
}

void cGame::OnTextInput(const char* text) { DispatchGameEvent(mEventDispatcher, 2, text); }

void cGame::OnFloatingKeyboardDismissed() { DispatchGameEvent(mEventDispatcher, 7, nullptr); }

// Returns true for the two system events handled here and false for any other type.
bool cGame::HandleEvent(const cEvent& event) {
    switch (event.type) {
        case kSystemEventWindowResized: {
            // At once when this is the render thread (the window's pump, its mode switches).
            RenderThreadArgs targets;
            targets.command = kRenderCommandCreateGameTargets;
            targets.game = this;
            PostRenderCommand(targets);
            // Only a flag is set here; Update sends the game's own event later through
            // DeliverWindowResize. Several resizes between two updates therefore become one event.
            mWindowResized.store(true, std::memory_order_release);
            return true;
        }
        case kSystemEventQuitRequest:
            RequestQuit();
            return true;
        default:
            return false;
    }
}

void cGame::DeliverWindowResize() {
    // The exchange reads and clears the flag in one step, so a resize that arrives afterwards sets
    // it again for the next frame. Without a dispatcher the flag is used up and nothing is sent.
    if (!mWindowResized.exchange(false, std::memory_order_acq_rel) || !mEventDispatcher) return;
    cEvent event;
    event.type = kEventWindowResized;
    // The size is read at delivery, so the event carries the size of that moment and not that of
    // the first resize.
    event.mX = GetWindowWidth();
    event.mY = GetWindowHeight();
    mEventDispatcher->Dispatch(event);
}

void cGame::RequestWindowMode(bool fullscreen) {
    RenderThreadArgs args;
    args.command = kRenderCommandApplyWindowMode;
    args.systemEvents = mSecondEventDispatcher;
    args.fullscreen = fullscreen;
    PostRenderCommand(args);
}

void cGame::SetPaused(bool paused) {
    // Pausing only switches between running and paused; in any other run state the request is
    // ignored.
    if (mRunState != RUN_STATE_RUNNING && mRunState != RUN_STATE_PAUSED) return;
    int32_t state = paused ? RUN_STATE_PAUSED : RUN_STATE_RUNNING;
    // Asking for the present state again sends no second event.
    if (state == mRunState) return;
    mRunState = state;
    if (mEventDispatcher) {
        cEvent event;
        event.type = kEventPause;
        event.mValue = paused ? 1 : 0;
        mEventDispatcher->Dispatch(event);
    }
}

void cGame::LoadNetbookSetting() {
    IniFileSet* settings = GetIniFileSet();
    // The dedicated server has no client settings: its game reads the cluster's.
    IniFile* ini = !settings ? nullptr : IsDedicatedServer() ? settings->GetClusterIni() : settings->GetClientIni();
    const char* value = ini ? ini->GetValue("MISC", "netbook_mode", "false") : "false";
    // Only the first four characters count, and case matters: "true" and "true1" turn the mode on,
    // "True" does not.
    SetNetbookMode(value && std::strncmp(value, "true", 4) == 0);
    if (ini) ini->Delete("MISC", "legacy_client_hosting_popup");
}

void cGame::SaveNetbookSetting() {
    IniFileSet* settings = GetIniFileSet();
    IniFile* client = settings ? settings->GetClientIni() : nullptr;
    if (!client) return;
    client->SetValue("MISC", "netbook_mode", mNetbookMode ? "true" : "false");
    settings->SaveAll();
}

void cGame::RenderOneFrame() {
    // Runs before the draw is posted, so textures finished here can be part of that frame.
    FinishAsyncTextureLoads(this);
    RenderThreadArgs args;
    args.command = kRenderCommandDrawOnly;
    args.game = this;
    args.frameTime = 0.0f;
    PostDrawOnlyCommand(args);
}

// On true the global's value is left on top of the Lua stack for the caller to use up, as CallLua
// does with a function. On false the stack is as it was before.
bool cGame::PushScriptGlobal(const char* name) {
    lua_State* L = mSimulation ? mSimulation->GetLuaState() : nullptr;
    if (!L) return false;
    LuaGetGlobalRaw(L, name);
    if (!lua_isnil(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// A script that does not define the global is passed over silently. The text, if given, is the
// single argument, pushed with its length so that embedded zero bytes survive.
void cGame::CallScriptGlobal(const char* name, const std::string* text) {
    if (!PushScriptGlobal(name)) return;
    if (text) lua_pushlstring(mSimulation->GetLuaState(), text->data(), text->size());
    mSimulation->CallLua(text ? 1 : 0, 0);
}

void cGame::Print(const char* text) { DebugLog(text); }

// The text goes through "%s", so a percent sign in it is not read as a format.
void cGame::DebugLog(const char* text) { LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "%s", text); }

void cGame::LoadBundleFile(const std::string& name, std::string_view key) {
    if (mDroskFileSystem) Drosk::LoadFile(*mDroskFileSystem, name, key);
}

bool cGame::LoadBundleStrings(const std::string& name, std::string_view key, std::string& text) {
    return Drosk::ReadStrings(name, key, text);
}
