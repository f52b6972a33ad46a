// RurIze: developer methods. The profiler records named zones into a trace file, the memory
// reports go to the log, and a JSON message path leads back into the scripts. Five methods
// have no effect in this build; scripts may still call them.
#include "simlib/callstack.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/rurize_methods.h"
#include "simlib/simulation.h"
#include "systemlib/memorystatus.h"
#include "util/profiler.h"

namespace {

using Method = SimLuaProxy::Method;

// Zones the scripts open are filed under this source and line.
constexpr const char* kScriptZoneSource = "simlib/simluaproxy";
constexpr int kScriptZoneLine = 146;

// Profile(seconds?)
int Profile(SimLuaProxy& self, lua_State* L) {
    const int seconds = OptInt32(L, 1, 3);
    self.GetSimulation()->StartProfiler(seconds);
    return 0;
}

// ProfilerPush(name)
int ProfilerPush(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    if (Profiler* profiler = GetProfiler()) profiler->Push(name, kScriptZoneSource, kScriptZoneLine);
    return 0;
}

// ProfilerPop()
int ProfilerPop(SimLuaProxy& self, lua_State* L) {
    if (Profiler* profiler = GetProfiler()) profiler->Pop();
    return 0;
}

// ToggleFrameProfiler()
int ToggleFrameProfiler(SimLuaProxy& self, lua_State* L) {
    if (Profiler* profiler = GetProfiler()) profiler->Toggle();
    return 0;
}

// ValidateHeap()
int ValidateHeap(SimLuaProxy& self, lua_State* L) {
    // The engine's heaps hold no memory of their own (every allocation is the C runtime's), so
    // there is no heap of ours to find corrupt; the C runtime stops the process itself when it
    // detects damage. A sound process therefore reports nothing here.
    return 0;
}

// DumpMemoryStats()
int DumpMemoryStats(SimLuaProxy& self, lua_State* L) {
    self.GetSimulation()->DumpMemoryStats();
    return 0;
}

// DumpMemInfo()
int DumpMemInfo(SimLuaProxy& self, lua_State* L) {
    LogMemoryStatus(false);
    return 0;
}

// SetMemInfoTrackingInterval(seconds)
int SetMemInfoTrackingInterval(SimLuaProxy& self, lua_State* L) {
    SetMemoryReportInterval(CheckInt32(L, 1));
    return 0;
}

// SetMemoryTracking(on)
int SetMemoryTracking(SimLuaProxy& self, lua_State* L) {
    self.GetSimulation()->SetMemoryTracking(luaL_checkboolean(L, 1));
    return 0;
}

// DebugPushJsonMessage(json)
int DebugPushJsonMessage(SimLuaProxy& self, lua_State* L) {
    self.GetSimulation()->ProcessJsonMessage(luaL_checkstring(L, 1));
    return 0;
}

// MemTrackerPush(...), MemTrackerPop(), ToggleDataProfiler(), ToggleDebugTexture(), UpdateDebugTexture(...)
int NoEffect(SimLuaProxy& self, lua_State* L) { return 0; }

const Method kMethods[] = {
    {"Profile", &Profile},
    {"ProfilerPush", &ProfilerPush},
    {"ProfilerPop", &ProfilerPop},
    {"ToggleFrameProfiler", &ToggleFrameProfiler},
    {"ValidateHeap", &ValidateHeap},
    {"DumpMemoryStats", &DumpMemoryStats},
    {"DumpMemInfo", &DumpMemInfo},
    {"SetMemInfoTrackingInterval", &SetMemInfoTrackingInterval},
    {"MemTrackerPush", &NoEffect},
    {"MemTrackerPop", &NoEffect},
    {"ToggleDataProfiler", &NoEffect},
    {"ToggleDebugTexture", &NoEffect},
    {"UpdateDebugTexture", &NoEffect},
    {"DebugPushJsonMessage", &DebugPushJsonMessage},
    {"SetMemoryTracking", &SetMemoryTracking},
};

}  // namespace

RurIzeMethods RurIzeDebugMethods() { return kMethods; }
