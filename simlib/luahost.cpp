#include "simlib/luahost.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "gamelib/game.h"
#include "simlib/simulation.h"
#include "simlib/simtime.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

// ---------------------------------------------------------------------------------------------
// Process-wide error state. The world-generation thread runs its own state through the same
// functions, so the flag and the countdown are atomics.

namespace {
std::atomic<bool> gLuaErrorReported{false};
std::atomic<float> gLuaErrorCountdown{0.0f};
}  // namespace

bool IsLuaErrorReported() { return gLuaErrorReported.load(std::memory_order_relaxed); }

float GetLuaErrorCountdown() { return gLuaErrorCountdown.load(std::memory_order_relaxed); }

void CountDownLuaError(float dt) {
    float countdown = gLuaErrorCountdown.load(std::memory_order_relaxed);
    if (countdown > 0.0f) gLuaErrorCountdown.store(countdown - dt, std::memory_order_relaxed);
}

void ResetLuaError() {
    gLuaErrorReported.store(false, std::memory_order_relaxed);
    gLuaErrorCountdown.store(0.0f, std::memory_order_relaxed);
}

void LogLuaError(const char* text) {
    if (text)
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s", text);
    else
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "LuaError but no error string");
}

std::string FormatLuaErrorMessage(const std::string& text, bool forUser) {
    std::string result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line[0] == '@') {
            if (forUser) {
                result += "    ";
                result += line.substr(1);
                result += '\n';
            }
        } else if (!line.empty() && line[0] == '#') {
            result += line.substr(1);
            result += '\n';
        } else if (!forUser) {
            result += line;
            result += '\n';
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return result;
}

std::string LuaValueText(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::string();
    size_t length = 0;
    // lua_tolstring turns a number in place; read a copy so a table traversal stays intact.
    lua_pushvalue(L, index);
    const char* text = lua_tolstring(L, -1, &length);
    std::string result(text, length);
    lua_pop(L, 1);
    return result;
}

int CallLuaGuarded(lua_State* L, int tracebackRef, int nargs, int nresults) {
    int base = lua_gettop(L) - nargs;
    lua_rawgeti(L, LUA_REGISTRYINDEX, tracebackRef);
    lua_insert(L, base);
    int status = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    return status;
}

namespace {
// Reads a whole script file through the file layer.
bool ReadScriptFile(const char* path, std::string& data) {
    FILE* file = FileUtil::OpenFile(path, "rb");
    if (!file) return false;
    char buffer[16384];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) data.append(buffer, count);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}
}  // namespace

bool DoLuaFile(lua_State* L, const char* path, int tracebackRef) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile %s", path);
    std::string chunkName = std::string("@") + path;
    std::string data;
    if (!ReadScriptFile(path, data)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile Could not load lua file %s", path);
        return false;
    }
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile loading buffer %s", path);
    if (luaL_loadbuffer(L, data.data(), data.size(), chunkName.c_str()) != 0) {
        const char* error = lua_tostring(L, -1);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile Error running lua file %s:\n%s", path,
            error ? error : "");
        lua_pop(L, 1);
        return false;
    }
    if (CallLuaGuarded(L, tracebackRef, 0, LUA_MULTRET) != 0) {
        const char* error = lua_tostring(L, -1);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile Error: %s", error ? error : "");
        LogLuaError(error);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

int LuaPanic(lua_State* L) {
    const char* error = lua_tostring(L, -1);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_SCRIPT, "LUA: RUN-TIME ERROR %s", error ? error : "");
    lua_pop(L, 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The simulation's state.

void* Simulation::LuaAlloc(void* userData, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    // Never resized in place: a fresh block, the common bytes copied, the old block freed.
    void* fresh = std::malloc(newSize);
    if (!fresh) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Out of memory allocating %zu bytes for Lua", newSize);
        std::abort();
    }
    if (block) {
        std::memcpy(fresh, block, std::min(oldSize, newSize));
        std::free(block);
    }
    return fresh;
}

namespace {
// The folder the process runs in, as UTF-8; empty when it cannot be read.
std::string CurrentFolder() {
    std::string folder(4096, '\0');
    if (!getcwd(folder.data(), folder.size())) return std::string();
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

void SetGlobalString(lua_State* L, const char* name, const char* value) {
    lua_pushstring(L, value);
    lua_setglobal(L, name);
}

void SetGlobalBool(lua_State* L, const char* name, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    lua_setglobal(L, name);
}

bool EqualsNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
}  // namespace

void Simulation::CreateLuaState() {
    if (mLuaState) {
        lua_gc(mLuaState, LUA_GCCOLLECT, 0);
        lua_close(mLuaState);
        mLuaState = nullptr;
    }
    lua_State* L = lua_newstate(&Simulation::LuaAlloc, this);
    mLuaState = L;
    bool alternateGC = IsAlternateGCMode();
    lua_atpanic(L, &LuaPanic);
    luaL_openlibs(L);
    // The host drives the collector from here on; in the alternate mode the state collects by
    // itself until the scripts have started.
    if (!alternateGC) lua_gc(L, LUA_GCSTOP, 0);

    if (luaL_loadstring(L, "_TRACEBACK = debug.traceback") == 0) {
        if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) lua_pop(L, 1);
    } else {
        lua_pop(L, 1);
    }

    SetGlobalBool(L, "RUN_GLOBAL_INIT", mGame ? mGame->IsFirstStart() : true);
    lua_createtable(L, 0, 200);
    lua_setglobal(L, "Ents");

    const char* configuration = "PRODUCTION";
    const char* platform = "WIN32_STEAM";
    SetGlobalString(L, "PLATFORM", platform);
    SetGlobalString(L, "DIST_PLATFORM", ClientDistributionPlatform::GetName());
    SetGlobalString(L, "CONFIGURATION", configuration);
    // Without a client settings document both settings keep their defaults: mods on, console on.
    bool modsEnabled = !EqualsNoCase(configuration, "PRODUCTION") ||
                       (!EqualsNoCase(platform, "PS4") && !EqualsNoCase(platform, "NACL"));
    SetGlobalBool(L, "MODS_ENABLED", modsEnabled);
    SetGlobalString(L, "MODS_ROOT", "../mods/");
    SetGlobalBool(L, "CONSOLE_ENABLED", true);
    SetGlobalString(L, "APP_REGION", "NONE");
    SetGlobalString(L, "BRANCH", "release");
    SetGlobalString(L, "APP_VERSION", "548413");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "AppVersion::GetArchitecture() %s", "x64");
    SetGlobalString(L, "APP_ARCHITECTURE", "x64");
    SetGlobalString(L, "APP_BUILD_DATE", "1858");
    SetGlobalString(L, "APP_BUILD_TIME", "14:02:15");
    SetGlobalBool(L, "IS_STEAM_DECK", false);
    SetGlobalBool(L, "PRINT_TEXTURE_INFO", IsPrintTextureInfo());
    SetGlobalString(L, "CWD", CurrentFolder().c_str());

    RegisterScriptBindings();
}

bool Simulation::CallLua(int nargs, int nresults) {
    lua_State* L = mLuaState;
    if (CallLuaGuarded(L, mLuaRefs[REF_TRACEBACK], nargs, nresults) == 0) return true;

    if (IsLuaErrorReported()) {
        lua_pop(L, 1);
        return false;
    }
    gLuaErrorReported.store(true, std::memory_order_relaxed);
    gLuaErrorCountdown.store(kScriptErrorFreezeDelay, std::memory_order_relaxed);

    std::string message = LuaValueText(L, -1);
    bool markedUp = !message.empty() && message[0] == '#';
    std::string logText = FormatLuaErrorMessage(message, false);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s", markedUp ? logText.c_str() : message.c_str());
    lua_pop(L, 1);
    std::string userText = FormatLuaErrorMessage(message, true);

    lua_getglobal(L, "DisplayError");
    lua_pushstring(L, markedUp ? userText.c_str() : message.c_str());
    if (CallLuaGuarded(L, mLuaRefs[REF_TRACEBACK], 1, 0) != 0) {
        LogLuaError(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    return false;
}

int Simulation::NextGCThreshold(int kb) {
    int threshold = static_cast<int>(static_cast<float>(kb) * 1.5f);
    if (threshold - kb > kMaxGCHeadroomKB) threshold = kb + kMaxGCHeadroomKB;
    return threshold;
}

void Simulation::CollectGarbage() {
    if (!mLuaState) return;
    int kb = lua_gc(mLuaState, LUA_GCCOUNT, 0);
    if (kb > mGCThreshold) {
        lua_gc(mLuaState, LUA_GCCOLLECT, 0);
        kb = lua_gc(mLuaState, LUA_GCCOUNT, 0);
        mGCThreshold = NextGCThreshold(kb);
    }
    // One step of the incremental collector, worked until the budget is spent or a cycle ends.
    int64_t start = SimTimeStamp();
    while (lua_gc(mLuaState, LUA_GCSTEP, 0) == 0) {
        if (SimSecondsSince(start) >= mGCTimeBudget) break;
    }
    // Stock 5.1 re-arms automatic collection after a step or a full collection.
    lua_gc(mLuaState, LUA_GCSTOP, 0);
}
