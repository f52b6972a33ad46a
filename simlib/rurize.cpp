#include "simlib/rurize.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "simlib/asyncfilesexist.h"
#include "simlib/commandlineoptions.h"
#include "simlib/component.h"
#include "simlib/entityluaproxy.h"
#include "simlib/luaargs.h"
#include "simlib/luaquerycallback.h"
#include "simlib/luaruntime.h"
#include "simlib/motdservice.h"
#include "simlib/networkservice.h"
#include "simlib/rurize_methods.h"
#include "simlib/simulation.h"
#include "simlib/ticktime.h"
#include "simlib/windowservice.h"
#include "systemlib/appversion.h"
#include "systemlib/ipcmanager.h"
#include "systemlib/logger.h"
#include "systemlib/modworkshop.h"
#include "systemlib/processflavour.h"
#include "util/event.h"
#include "util/pcg32.h"

namespace {

// Every family, in the order their methods enter the binding table.
constexpr RurIzeMethods (*kFamilies[])() = {
    &RurIzeSimulationMethods, &RurIzeEntityMethods, &RurIzeModMethods,     &RurIzeWebMethods,      &RurIzeRenderMethods,
    &RurIzeDebugMethods,      &RurIzeSoundMethods,  &RurIzeStorageMethods, &RurIzeSettingsMethods,
};

}  // namespace

// --- The object ---

std::span<const SimLuaProxy::Method> SimLuaProxy::Methods() {
    // Built once; its entries never move, since each method's closure holds its entry's address.
    static const std::vector<Method> client = [] {
        std::vector<Method> all;
        for (auto family : kFamilies) {
            RurIzeMethods methods = family();
            all.insert(all.end(), methods.begin(), methods.end());
        }
        return all;
    }();
    static const std::vector<Method> server = RurIzeServerTable(client);
    return IsDedicatedServer() ? std::span<const Method>(server) : std::span<const Method>(client);
}

void SimLuaProxy::Install(Simulation* sim) {
    lua_State* L = sim->GetLuaState();
    LuaBinder<SimLuaProxy>::Register(L, false);
    LuaBinder<SimLuaProxy>::Push(L, new SimLuaProxy(sim));
    lua_setglobal(L, "RurIze");
    LuaBinder<EntityLuaProxy>::Register(L, false);
}

SimLuaProxy::SimLuaProxy(Simulation* sim) : mSimulation(sim) {}

SimLuaProxy::~SimLuaProxy() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "~SimLuaProxy()");
    GetLuaQueryCallbackTable().CancelAll(mSimulation);
    GetMOTDService().CancelAll();
    if (ModWorkshopFacade* workshop = GetModWorkshop()) workshop->CancelPendingDownloads();
    FilesExistAsyncThread::Get().Abort();
    // The registry references still held are not released: the state is closing.
}

lua_State* SimLuaProxy::GetLuaState() const { return mSimulation ? mSimulation->GetLuaState() : nullptr; }

bool SimLuaProxy::CallGuarded(int nargs) { return mSimulation->CallLua(nargs, 0); }

int SimLuaProxy::RefCallback(lua_State* L, int index, const char* assertText) {
    SIM_ASSERT_TEXT(lua_isfunction(L, index), assertText);
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// --- Simulation control and application state ---

namespace {

using Method = SimLuaProxy::Method;

GameShell& Game(SimLuaProxy& self) { return Sim(self).GetGame(); }
WindowService& Window(SimLuaProxy& self) { return Game(self).GetWindowService(); }

void SetPaused(SimLuaProxy& self, bool paused) { Game(self).SetPaused(paused); }

// GetRealTime() -> milliseconds in whole seconds
int GetRealTime(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, GetScriptRealTime());
    return 1;
}

// GetTimeScale() -> scale
int GetTimeScale(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Sim(self).GetTimeScale());
    return 1;
}

// SetTimeScale(scale)
// SetTimeScale(scale): NaN and infinities are refused; a scale beyond the float range is the
// largest float (a frame runs a bounded number of ticks whatever the scale).
int SetTimeScale(SimLuaProxy& self, lua_State* L) {
    const lua_Number scale = luaL_checknumber(L, 1);
    luaL_argcheck(L, std::isfinite(scale), 1, "finite number expected");
    Sim(self).SetTimeScale(scale > 0.0 ? static_cast<float>(std::min<lua_Number>(scale, FLT_MAX)) : 0.0f);
    return 0;
}

// GetTick() -> tick
int GetTick(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Sim(self).GetUpdateTickTime().ticks);
    return 1;
}

// GetStaticTick() -> tick
int GetStaticTick(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Sim(self).GetStaticTickTime().ticks);
    return 1;
}

// GetStep() -> step
int GetStep(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Sim(self).GetStepCount());
    return 1;
}

// GetTickTime() -> seconds
int GetTickTime(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, kTickLength);
    return 1;
}

// DebugPause()
int DebugPause(SimLuaProxy& self, lua_State* L) {
    SetPaused(self, true);
    return 0;
}

// ToggleDebugPause()
int ToggleDebugPause(SimLuaProxy& self, lua_State* L) {
    SetPaused(self, Sim(self).GetRunState() != GameShell::RUN_STATE_PAUSED);
    return 0;
}

// IsDebugPaused() -> bool
int IsDebugPaused(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Sim(self).GetRunState() == GameShell::RUN_STATE_PAUSED);
    return 1;
}

// IsPlaying() -> bool
int IsPlaying(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Sim(self).GetRunState() == GameShell::RUN_STATE_RUNNING);
    return 1;
}

// Step()
int Step(SimLuaProxy& self, lua_State* L) {
    SetPaused(self, false);
    Sim(self).FrameUpdate(kTickLength, false);
    SetPaused(self, true);
    return 0;
}

// Reset()
int Reset(SimLuaProxy& self, lua_State* L) {
    Game(self).RequestReset();
    Sim(self).SetResetPending();
    return 0;
}

// Quit(status?): status (0 when absent) becomes the process's exit status.
int Quit(SimLuaProxy& self, lua_State* L) {
    // Read as a number: a conversion to an integer would wrap or truncate a failure into 0.
    Sim(self).RequestQuit(Simulation::ExitStatusFor(luaL_optnumber(L, 1, 0)));
    return 0;
}

// ForceAbort()
int ForceAbort(SimLuaProxy& self, lua_State* L) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Force aborting...");
    Sim(self).GetNetworkService().StopDedicatedServers(false);
    if (cEventDispatcher* dispatcher = Game(self).GetSecondEventDispatcher()) {
        cEvent event;
        event.type = 9;
        dispatcher->Dispatch(event);
    }
    return 0;
}

// RenderOneFrame()
int RenderOneFrame(SimLuaProxy& self, lua_State* L) {
    Sim(self).FrameUpdate(0.0f, true);
    Game(self).RenderOneFrame();
    return 0;
}

// GetBuildDate() -> timestamp
int GetBuildDate(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(AppVersion::GetBuildTimestamp()));
    return 1;
}

// GetNumLaunches() -> count
int GetNumLaunches(SimLuaProxy& self, lua_State* L) {
    lua_pushinteger(L, Simulation::GetNumLaunches());
    return 1;
}

// LuaPrint(text)
int LuaPrint(SimLuaProxy& self, lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    Game(self).Print(text);
    return 0;
}

// Hook()
int Hook(SimLuaProxy& self, lua_State* L) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "HOOK!");
    return 0;
}

// ResetError()
int ResetError(SimLuaProxy& self, lua_State* L) {
    ResetLuaError();
    return 0;
}

// Crash()
[[noreturn]] int Crash(SimLuaProxy& self, lua_State* L) {
    // The scripts ask for the crash path on purpose (to test crash reporting): end the process
    // abnormally, as an unhandled fault would.
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_SCRIPT, "Crash requested by the scripts");
    std::abort();
}

// SetInstanceParameters(text?)
int SetInstanceParameters(SimLuaProxy& self, lua_State* L) {
    const char* text = luaL_optstring(L, 1, "");
    Game(self).SetInstanceParameters(text);
    return 0;
}

// GetStashedPlayInstance() -> instance
int GetStashedPlayInstance(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Game(self).GetStashedPlayInstance());
    return 1;
}

// StashPlayInstance(instance)
int StashPlayInstance(SimLuaProxy& self, lua_State* L) {
    // Truncated toward zero; values beyond the 32-bit range stop at its ends.
    Game(self).StashPlayInstance(CheckInt32(L, 1));
    return 0;
}

// IsNetbookMode() -> bool
int IsNetbookMode(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Game(self).IsNetbookMode());
    return 1;
}

// SetNetbookMode(on)
int SetNetbookMode(SimLuaProxy& self, lua_State* L) {
    const bool on = luaL_checkboolean(L, 1);
    Game(self).SetNetbookMode(on);
    Game(self).SaveNetbookSetting();
    return 0;
}

// GetFPS() -> fps
int GetFPS(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, Game(self).GetFPS());
    return 1;
}

// HasWindowFocus() -> bool
int HasWindowFocus(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, Window(self).HasFocus());
    return 1;
}

// GetWindowSize() -> width, height
int GetWindowSize(SimLuaProxy& self, lua_State* L) {
    const WindowService& window = Window(self);
    lua_pushnumber(L, window.GetClientWidth());
    lua_pushnumber(L, window.GetClientHeight());
    return 2;
}

// GetClipboardData() -> text
int GetClipboardData(SimLuaProxy& self, lua_State* L) {
    lua_pushstring(L, Window(self).GetClipboardText().c_str());
    return 1;
}

// UpdateDeviceCaps(time, value) -> time, value
int UpdateDeviceCaps(SimLuaProxy& self, lua_State* L) {
    const int32_t time = CheckInt32(L, 1);
    const int32_t value = CheckInt32(L, 2);
    const std::time_t now = std::time(nullptr);
    if (static_cast<double>(now) - static_cast<double>(time) > 86400.0) {
        int32_t fresh;
        do {
            fresh = static_cast<int32_t>(pcg32_boundedrand(17));
        } while (fresh == value);
        lua_pushnumber(L, static_cast<lua_Number>(now));
        lua_pushinteger(L, fresh);
    } else {
        lua_pushinteger(L, time);
        lua_pushinteger(L, value);
    }
    return 2;
}

// HasPlayerSkeletons() -> true
int HasPlayerSkeletons(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

// ShouldInitDebugger() -> bool
int ShouldInitDebugger(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, GetCommandLineOptions().luaDebugger);
    return 1;
}

// The completion of a run: the text goes to the registered script function as one string,
// which ends at the text's first zero byte.
void DeliverWorld(void* proxy, const char* text, uint32_t) {
    auto& self = *static_cast<SimLuaProxy*>(proxy);
    self.DeliverCallback(self.mGenWorldCallbackIDX, [text](lua_State* L) {
        lua_pushstring(L, text);
        return 1;
    });
}

// GenerateNewWorld(parameters, modData, callback): ignored while a generation is pending
int GenerateNewWorld(SimLuaProxy& self, lua_State* L) {
    if (self.mGenWorldCallbackIDX != kNoLuaRef) return 0;
    // A client supervising this server sees that world generation started.
    Sim(self).GetNetworkService().SignalSupervisor(kSignalWorldGen);
    const char* parameters = luaL_checkstring(L, 1);
    const char* modData = luaL_checkstring(L, 2);
    self.mGenWorldCallbackIDX = SimLuaProxy::RefCallback(L, 3, "lua_isfunction(L, 3)");
    SIM_ASSERT_TEXT(self.mGenWorldCallbackIDX != kNoLuaRef, "mGenWorldCallbackIDX != LUA_NOREF");
    Sim(self).GenerateNewWorld(parameters, modData, &self, &DeliverWorld);
    return 0;
}

const Method kMethods[] = {
    {"GetRealTime", &GetRealTime},
    {"GetTimeScale", &GetTimeScale},
    {"SetTimeScale", &SetTimeScale},
    {"GetTick", &GetTick},
    {"GetStaticTick", &GetStaticTick},
    {"GetStep", &GetStep},
    {"GetTickTime", &GetTickTime},
    {"DebugPause", &DebugPause},
    {"ToggleDebugPause", &ToggleDebugPause},
    {"IsDebugPaused", &IsDebugPaused},
    {"IsPlaying", &IsPlaying},
    {"Step", &Step},
    {"Reset", &Reset},
    {"Quit", &Quit},
    {"ForceAbort", &ForceAbort},
    {"RenderOneFrame", &RenderOneFrame},
    {"GetBuildDate", &GetBuildDate},
    {"GetNumLaunches", &GetNumLaunches},
    {"LuaPrint", &LuaPrint},
    {"Hook", &Hook},
    {"ResetError", &ResetError},
    {"Crash", &Crash},
    {"SetInstanceParameters", &SetInstanceParameters},
    {"GetStashedPlayInstance", &GetStashedPlayInstance},
    {"StashPlayInstance", &StashPlayInstance},
    {"IsNetbookMode", &IsNetbookMode},
    {"SetNetbookMode", &SetNetbookMode},
    {"GetFPS", &GetFPS},
    {"HasWindowFocus", &HasWindowFocus},
    {"GetWindowSize", &GetWindowSize},
    {"GetScreenSize", &GetWindowSize},
    {"GetClipboardData", &GetClipboardData},
    {"UpdateDeviceCaps", &UpdateDeviceCaps},
    {"HasPlayerSkeletons", &HasPlayerSkeletons},
    {"ShouldInitDebugger", &ShouldInitDebugger},
    {"GenerateNewWorld", &GenerateNewWorld},
};

}  // namespace

RurIzeMethods RurIzeSimulationMethods() { return kMethods; }
