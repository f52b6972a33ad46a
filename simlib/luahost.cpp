#include "simlib/luahost.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <jansson.h>

#include "simlib/accountservice.h"
#include "simlib/callstack.h"
#include "simlib/commandlineoptions.h"
#include "simlib/luablockpool.h"
#include "simlib/luaquerycallback.h"
#include "simlib/luaruntime.h"
#include "simlib/networkservice.h"
#include "simlib/processsettings.h"
#include "simlib/rurize.h"
#include "simlib/simulation.h"
#include "simlib/storeutilsservice.h"
#include "simlib/worldgenstate.h"
#include "systemlib/appversion.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/memorymanager.h"
#include "systemlib/mutex.h"
#include "systemlib/orvufile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"
#include "systemlib/timer.h"
#include "util/profiler.h"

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

namespace {
Mutex gReportEndpointLock;
std::string gReportEndpoint = kDefaultLuaErrorReportEndpoint;
}  // namespace

std::string GetLuaErrorReportEndpoint() {
    std::lock_guard<Mutex> guard(gReportEndpointLock);
    return gReportEndpoint;
}

void SetLuaErrorReportEndpoint(const std::string& url) {
    std::lock_guard<Mutex> guard(gReportEndpointLock);
    gReportEndpoint = url;
}

std::string BuildLuaErrorReportBody(const std::string& user, const std::string& game, const std::string& callstack,
                                    const std::string& fullstack, const std::string& log, int build, bool isServer) {
    json_t* report = json_object();
    json_object_set_new(report, "user", json_stringn(user.data(), user.size()));
    json_object_set_new(report, "game", json_stringn(game.data(), game.size()));
    json_object_set_new(report, "callstack", json_stringn(callstack.data(), callstack.size()));
    json_object_set_new(report, "fullstack", json_stringn(fullstack.data(), fullstack.size()));
    json_object_set_new(report, "log", json_stringn(log.data(), log.size()));
    json_object_set_new(report, "build", json_integer(build));
    json_object_set_new(report, "is_server", json_boolean(isServer));
    char* text = json_dumps(report, JSON_COMPACT | JSON_PRESERVE_ORDER);
    std::string body = text ? text : "";
    std::free(text);
    json_decref(report);
    return body;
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
bool RunScriptBuffer(lua_State* L, const char* path, const char* data, size_t size, int tracebackRef,
                     std::string* error) {
    std::string chunkName = std::string("@") + path;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile loading buffer %s", path);
    if (LoadLuaBuffer(L, data, size, chunkName.c_str()) != 0) {
        const char* message = lua_tostring(L, -1);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile Error running lua file %s:\n%s", path,
            message ? message : "");
        if (error) *error = LuaValueText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    if (CallLuaGuarded(L, tracebackRef, 0, LUA_MULTRET) != 0) {
        const char* message = lua_tostring(L, -1);
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile Error: %s", message ? message : "");
        LogLuaError(message);
        if (error) *error = LuaValueText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    return true;
}
}  // namespace

bool DoLuaFile(lua_State* L, const char* path, int tracebackRef, std::string* error) {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile %s", path);
    if (error) error->clear();
    FileHandle* file = OrvuFile::Open(path, kFileModeBinary);
    bool ok = false;
    if (OrvuFile::WaitForFile(file) != kFileStatusReady) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "DoLuaFile Could not load lua file %s", path);
    } else {
        const char* data = reinterpret_cast<const char*>(OrvuFile::GetData(file));
        ok = RunScriptBuffer(L, path, data ? data : "", OrvuFile::GetSize(file), tracebackRef, error);
    }
    OrvuFile::Close(file);
    return ok;
}

int LuaPanic(lua_State* L) {
    const char* error = lua_tostring(L, -1);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_SCRIPT, "LUA: RUN-TIME ERROR %s", error ? error : "");
    lua_pop(L, 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Shared by every engine state.

void* LuaReallocate(void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        MemFree(block);
        return nullptr;
    }
    void* fresh = MemAlloc(newSize);
    if (block) {
        std::memcpy(fresh, block, std::min(oldSize, newSize));
        MemFree(block);
    }
    return fresh;
}

namespace {
bool EqualsNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The processor clock of the original platform's C runtime is the wall time since the process
// started; this is taken while the program's static objects are set up, before main.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();
}  // namespace

bool AreModsEnabledBySettings() {
    const char* platform = AppVersion::GetPlatform();
    if (!EqualsNoCase(AppVersion::GetConfiguration(), "PRODUCTION")) return true;
    IniFileSet* settings = GetIniFileSet();
    // The dedicated server has no client document: the cluster's decides.
    IniFile* ini = !settings ? nullptr : IsDedicatedServer() ? settings->GetClusterIni() : settings->GetClientIni();
    const char* setting = ini ? ini->GetValue("MISC", "mods_enabled", "true") : "true";
    return EqualsNoCase(setting, "true") && !EqualsNoCase(platform, "PS4") && !EqualsNoCase(platform, "NACL");
}

bool IsConsoleEnabledBySettings() {
    if (!EqualsNoCase(AppVersion::GetConfiguration(), "PRODUCTION")) return true;
    IniFileSet* settings = GetIniFileSet();
    const char* setting = nullptr;
    if (settings && IsDedicatedServer()) {
        // The shard's own setting wins over the cluster's.
        if (IniFile* server = settings->GetServerIni()) setting = server->GetValue("MISC", "console_enabled", nullptr);
        IniFile* cluster = settings->GetClusterIni();
        if (!setting && cluster) setting = cluster->GetValue("MISC", "console_enabled", nullptr);
    } else if (IniFile* client = settings ? settings->GetClientIni() : nullptr) {
        setting = client->GetValue("MISC", "console_enabled", nullptr);
    }
    return !setting || std::strcmp(setting, "true") == 0;
}

double GetScriptRealTime() {
    const auto elapsed = std::chrono::steady_clock::now() - kProcessStart;
    const long milliseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    const float seconds = static_cast<float>(milliseconds) / 1000.0f;
    return std::trunc(seconds) * 1000.0;
}

// ---------------------------------------------------------------------------------------------
// The simulation's state.

void Simulation::TallyLuaAllocation(size_t oldSize, size_t newSize) {
    // The one test every allocator call pays while tracking is off.
    if (!mMemoryTracking || !mLuaState) return;
    GetLuaAllocationTally().Tally(mLuaState, oldSize, newSize);
}

void Simulation::DumpMemoryStats() { GetLuaAllocationTally().Dump(); }

void* Simulation::LuaAlloc(void* userData, void* block, size_t oldSize, size_t newSize) {
    auto* sim = static_cast<Simulation*>(userData);
    if (newSize > oldSize) sim->mLuaAllocatedBytes += newSize - oldSize;
    sim->TallyLuaAllocation(oldSize, newSize);
    return sim->mLuaBlocks->Reallocate(block, oldSize, newSize);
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
}  // namespace

void Simulation::CloseLuaState() {
    if (!mLuaState) return;
    // A run's completion belongs to this state's scripts.
    EndWorldGeneration();
    // The allocation tally reads the state's call records, which closing frees.
    mMemoryTracking = false;
    LuaGc(mLuaState, LUA_GCCOLLECT, 0);
    lua_close(mLuaState);
    mLuaState = nullptr;
    mLuaBlocks.reset();
}

void Simulation::CreateLuaState() {
    CloseLuaState();
    mCollectorAtRest = false;
    mLuaBlocks = std::make_unique<LuaBlockPool>();
    lua_State* L = lua_newstate(&Simulation::LuaAlloc, this);
    mLuaState = L;
    bool alternateGC = IsAlternateGCMode();
    // In the alternate mode the state collects by itself until the scripts have started.
    if (alternateGC) LuaGc(L, kLuaGcSetAutomatic, 1);
    lua_atpanic(L, &LuaPanic);
    // The engine's libraries, debug.getsize and _TRACEBACK, the handler of every guarded call.
    InstallLuaRuntimeChanges(L);
    // From here on the collection policy drives the collector.
    if (!alternateGC) LuaGc(L, LUA_GCSTOP, 0);

    SetGlobalBool(L, "RUN_GLOBAL_INIT", mGame->IsFirstStart());
    lua_createtable(L, 0, 200);
    lua_setglobal(L, "Ents");
    RegisterScriptGlobalFunctions(L);
    RegisterPerlinGlobal(L);

    const char* configuration = AppVersion::GetConfiguration();
    const char* platform = AppVersion::GetPlatform();
    SetGlobalString(L, "PLATFORM", platform);
    SetGlobalString(L, "DIST_PLATFORM", GetCommandLineOptions().distributionPlatformName.c_str());
    SetGlobalString(L, "CONFIGURATION", configuration);
    SetGlobalBool(L, "MODS_ENABLED", AreModsEnabledBySettings());
    SetGlobalString(L, "MODS_ROOT", "../mods/");
    SetGlobalBool(L, "CONSOLE_ENABLED", IsConsoleEnabledBySettings());
    SetGlobalString(L, "APP_REGION", AppVersion::GetRegion());
    SetGlobalString(L, "BRANCH", AppVersion::GetBranch());
    SetGlobalString(L, "APP_VERSION", AppVersion::GetVersion());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "AppVersion::GetArchitecture() %s", AppVersion::GetArchitecture());
    SetGlobalString(L, "APP_ARCHITECTURE", AppVersion::GetArchitecture());
    SetGlobalString(L, "APP_BUILD_DATE", AppVersion::GetBuildDate());
    SetGlobalString(L, "APP_BUILD_TIME", kAppBuildTime);
    SetGlobalBool(L, "IS_STEAM_DECK", GetStoreUtilsService().RunsOnSteamDeck());
    SetGlobalBool(L, "PRINT_TEXTURE_INFO", GetCommandLineOptions().printTextureInfo);
    SetGlobalString(L, "CWD", CurrentFolder().c_str());

    SimLuaProxy::Install(this);
    RegisterScriptBindings();
}

namespace {

// A script call made while no script runs on the state: when it ends, returned or failed, the
// world saves begun in it and never ended (a script error between their start and their end)
// give back their hold on the save archive, or what waits in it would wait for ever. A call from
// inside a script (a callback) leaves them to the call around it.
class OutermostScriptCall {
public:
    explicit OutermostScriptCall(lua_State* L) {
        lua_Debug running;
        mOutermost = lua_getstack(L, 0, &running) == 0;
    }
    ~OutermostScriptCall() {
        if (mOutermost) PersistentStorage::EndUnfinishedWorldSaves();
    }

private:
    bool mOutermost;
};

}  // namespace

bool Simulation::CallLua(int nargs, int nresults) {
    lua_State* L = mLuaState;
    const OutermostScriptCall call(L);
    if (CallLuaGuarded(L, mLuaRefs[REF_TRACEBACK], nargs, nresults) == 0) return true;

    if (IsLuaErrorReported()) {
        lua_pop(L, 1);
        return false;
    }
    gLuaErrorReported.store(true, std::memory_order_relaxed);
    gLuaErrorCountdown.store(kScriptErrorFreezeDelay, std::memory_order_relaxed);

    // The handler recorded this error's traceback; an error value it could not describe (not a
    // text) leaves the record empty.
    const char* recorded = GetRecordedLuaTraceback();
    std::string message = recorded ? std::string(recorded) : LuaValueText(L, -1);
    ClearRecordedLuaTraceback();
    bool markedUp = !message.empty() && message[0] == '#';
    std::string logText = FormatLuaErrorMessage(message, false);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s", markedUp ? logText.c_str() : message.c_str());
    lua_pop(L, 1);
    std::string userText = FormatLuaErrorMessage(message, true);

    if (!GetAccountService().GetClientToken().empty() && EqualsNoCase(AppVersion::GetConfiguration(), "PRODUCTION")) {
        if (markedUp)
            SendLuaErrorReport(userText, logText);
        else
            SendLuaErrorReport(message, message);
    }

    LuaGetGlobalRaw(L, "DisplayError");
    lua_pushstring(L, markedUp ? userText.c_str() : message.c_str());
    if (CallLuaGuarded(L, mLuaRefs[REF_TRACEBACK], 1, 0) != 0) {
        LogLuaError(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    return false;
}

void Simulation::SendLuaErrorReport(const std::string& callstack, const std::string& fullstack) {
    if (IsDataCollectionDisabled("")) return;
    std::string user = GetAccountService().GetUserID() + "@marrowby";
    std::string game = std::strcmp(AppVersion::GetBranch(), "staging") == 0 ? "Gloamreach Beta" : "Gloamreach";
    Logger* logger = GetLogger();
    std::string log = "Log:\n" + (logger ? logger->GetRecentLog(10, true) : std::string());

    // Errors of modded games and of mods' own files go to the mods' authors, not to us.
    if (AreModsEnabled(false)) return;
    const NetworkService& network = GetNetworkService();
    if (network.CurrentServerRunsMods()) return;
    if (callstack.rfind("[string \"../mods/", 0) == 0) return;

    std::string body = BuildLuaErrorReportBody(user, game, callstack, fullstack, log, AppVersion::GetVersionNumber(),
                                               network.IsServer());
    GetLuaQueryCallbackTable().PostWebQuery(this, LuaQueryCallbackTable::kNoCallback, GetLuaErrorReportEndpoint(),
                                            "POST", body, 10, std::string());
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
        LuaGc(mLuaState, LUA_GCCOLLECT, 0);
        kb = lua_gc(mLuaState, LUA_GCCOUNT, 0);
        mGCThreshold = NextGCThreshold(kb);
        NoteCollectorAtRest();
    }
    SetLuaCollectionBudget(mGCTimeBudget);
    // A cycle can free only what became unreachable since the last one ended: objects made
    // since (every one is an allocation) and what the scripts let go. A cycle walks the whole
    // heap, so, as a stock collector's pause does, the next one waits until the state has
    // allocated a share of what the last one left: a heap of many live objects and a trickle of
    // garbage is not walked every frame for a few freed bytes, and the heap grows by at most
    // that share between cycles. The scripts let go of an entity's handles when told of its
    // removal: that starts a cycle at once, so that their finalizers run within two frames.
    const bool cycleDue = !mCollectorAtRest || mScriptsDroppedEntities ||
                          GetLuaCollectorWork() != mCollectorWorkAtRest ||
                          mLuaAllocatedBytes - mLuaAllocatedBytesAtRest >= mCycleAllowance;
    if (!cycleDue) return;
    mScriptsDroppedEntities = false;
    ProfileScope zone("Garbage Collection", __FILE__, __LINE__);
    // Works until the budget is spent or a cycle ends, and leaves the collector stopped.
    mCollectorAtRest = false;
    if (LuaGc(mLuaState, LUA_GCSTEP, 0)) NoteCollectorAtRest();
}

size_t Simulation::CycleAllowance(size_t heapBytes) {
    return std::max(heapBytes / kCycleAllowanceShare, kMinCycleAllowanceBytes);
}

void Simulation::NoteCollectorAtRest() {
    mCollectorAtRest = true;
    mLuaAllocatedBytesAtRest = mLuaAllocatedBytes;
    mCollectorWorkAtRest = GetLuaCollectorWork();
    const size_t heapBytes = static_cast<size_t>(lua_gc(mLuaState, LUA_GCCOUNT, 0)) * 1024 +
                             static_cast<size_t>(lua_gc(mLuaState, LUA_GCCOUNTB, 0));
    mCycleAllowance = CycleAllowance(heapBytes);
}
