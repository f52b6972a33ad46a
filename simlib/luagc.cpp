// The collector under the host's control. Stock Lua 5.1 steps the collector from allocations
// and re-enables that after every explicit step or full collection; the engine keeps it
// stopped (unless the state's automatic switch is on) and steps it against a wall-clock
// budget, one small unit of work at a time.
#include <atomic>

#include "simlib/luaargs.h"
#include "simlib/luainternal.h"
#include "simlib/luaruntime.h"
#include "systemlib/timer.h"

namespace {

std::atomic<float> gCollectionBudget{0.0005f};
// Steps and full collections run on this thread (each thread runs its own states).
thread_local uint64_t tCollectorWork = 0;

// Registry key of the automatic-collection switch; absent means off.
const char kAutomaticKey = 0;

bool IsAutomatic(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kAutomaticKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool on = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return on;
}

void SetAutomatic(lua_State* L, bool on) {
    lua_pushlightuserdata(L, const_cast<char*>(&kAutomaticKey));
    lua_pushboolean(L, on);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// With a step multiplier of 1 each explicit Lua step does about one unit of the collector's
// work (one gray object, one string bucket, 40 swept objects or one finaliser), so the clock
// can end the step close to its budget.
constexpr int kFineStepMultiplier = 1;

// Units of work between two readings of the clock. A reading costs about as much as a unit, so
// reading after every unit doubled the cost of a step on a small heap; a step now overshoots
// its budget by at most this many units less one (a few microseconds on a heap of small
// objects).
constexpr int kUnitsPerReading = 16;

// Runs up to kUnitsPerReading units; whether the cycle ended.
int StepUnits(lua_State* L) {
    for (int unit = 0; unit < kUnitsPerReading; ++unit)
        if (lua_gc(L, LUA_GCSTEP, 0)) return 1;
    return 0;
}

int BudgetedStep(lua_State* L, int data) {
    // The engine's timer, so that tests can drive the budget with a counter of their own.
    const int64_t start = GetTimeStamp();
    const float budget = gCollectionBudget.load(std::memory_order_relaxed);
    const int previousMultiplier = lua_gc(L, LUA_GCSETSTEPMUL, kFineStepMultiplier);
    int slices = data > 0 ? data + 1 : 1;
    int finished = 0;
    for (int slice = 0; slice < slices && !finished; ++slice) {
        const int64_t sliceStart = slice == 0 ? start : GetTimeStamp();
        do {
            finished = StepUnits(L);
        } while (!finished && GetSecondsSince(sliceStart) < budget);
    }
    lua_gc(L, LUA_GCSETSTEPMUL, previousMultiplier);
    return finished;
}

}  // namespace

int LuaGc(lua_State* L, int what, int data) {
    switch (what) {
        case kLuaGcSetAutomatic:
            SetAutomatic(L, data != 0);
            lua_gc(L, data != 0 ? LUA_GCRESTART : LUA_GCSTOP, 0);
            return 0;
        case LUA_GCRESTART:
            if (!IsAutomatic(L)) return 0;
            return lua_gc(L, LUA_GCRESTART, data);
        case LUA_GCSTEP: {
            ++tCollectorWork;
            int finished = BudgetedStep(L, data);
            if (!IsAutomatic(L)) lua_gc(L, LUA_GCSTOP, 0);
            return finished;
        }
        case LUA_GCCOLLECT: {
            ++tCollectorWork;
            int result = lua_gc(L, LUA_GCCOLLECT, data);
            if (!IsAutomatic(L)) lua_gc(L, LUA_GCSTOP, 0);
            return result;
        }
        default:
            return lua_gc(L, what, data);
    }
}

void SetLuaCollectionBudget(float seconds) { gCollectionBudget.store(seconds, std::memory_order_relaxed); }

float GetLuaCollectionBudget() { return gCollectionBudget.load(std::memory_order_relaxed); }

uint64_t GetLuaCollectorWork() { return tCollectorWork; }

namespace luaruntime_detail {

namespace {

// collectgarbage(option?, argument?) -> number
// collectgarbage([opt [, arg]]) over LuaGc, so scripts cannot switch automatic steps back on.
int CollectGarbage(lua_State* L) {
    static const char* const kOptions[] = {"stop", "restart",  "collect",    "count",
                                           "step", "setpause", "setstepmul", nullptr};
    static const int kCodes[] = {LUA_GCSTOP, LUA_GCRESTART,  LUA_GCCOLLECT,   LUA_GCCOUNT,
                                 LUA_GCSTEP, LUA_GCSETPAUSE, LUA_GCSETSTEPMUL};
    int option = luaL_checkoption(L, 1, "collect", kOptions);
    int argument = OptInt32(L, 2, 0);
    int result = LuaGc(L, kCodes[option], argument);
    switch (kCodes[option]) {
        case LUA_GCCOUNT:
            lua_pushnumber(L, result + static_cast<lua_Number>(lua_gc(L, LUA_GCCOUNTB, 0)) / 1024);
            return 1;
        case LUA_GCSTEP:
            lua_pushboolean(L, result);
            return 1;
        default:
            lua_pushnumber(L, result);
            return 1;
    }
}

}  // namespace

void InstallCollectGarbage(lua_State* L) {
    lua_pushcfunction(L, CollectGarbage);
    lua_setglobal(L, "collectgarbage");
}

}  // namespace luaruntime_detail
