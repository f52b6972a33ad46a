// RurIze: ini settings, data-collection consent, storage and file checks, the folder dialog, the
// file-existence checker, asset aliases and the Drosk files.
#include <sys/stat.h>

#include <strings.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "simlib/accountservice.h"
#include "simlib/asyncfilesexist.h"
#include "simlib/luaruntime.h"
#include "simlib/persistentdata.h"
#include "simlib/rurize_methods.h"
#include "simlib/simulation.h"
#include "systemlib/fileutil.h"
#include "systemlib/inifile.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/persistentstorage.h"

namespace {

using Method = SimLuaProxy::Method;

// Pushes the value of [section] key of the document, or nothing when it has none.
int PushIniValue(lua_State* L, IniFile* ini) {
    // Both arguments are checked before the document is looked at, so a script that passes a wrong
    // type gets a Lua error even when there is no document.
    const char* section = luaL_checkstring(L, 1);
    const char* key = luaL_checkstring(L, 2);
    // The null default marks a missing key, so the script gets no result for it instead of an
    // empty string.
    const char* value = ini ? ini->GetValue(section, key, nullptr) : nullptr;
    // Zero results read as nil in an assignment, but add no argument when the call sits last in
    // another call's argument list.
    if (!value) return 0;
    lua_pushstring(L, value);
    return 1;
}

// Null when the set or its client document does not exist yet; callers treat that as a setting
// without a value.
IniFile* ClientIni() {
    IniFileSet* set = GetIniFileSet();
    return set ? set->GetClientIni() : nullptr;
}

// Paths the scripts hand to the file-existence checker and the file layer name data files.
bool IsScriptDataPath(const char* method, const char* path) {
    if (PathPolicy::IsDataPath(path)) return true;
    // The method name only labels the warning. The caller must act on the false answer, since no
    // Lua error is raised.
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_SCRIPT, "%s: [%s] is not a path in the data folder", method, path);
    return false;
}

// --- Settings ---

// GetSetting(section, key) -> value | nothing
int GetSetting(SimLuaProxy& self, lua_State* L) { return PushIniValue(L, ClientIni()); }

// SetSetting(section, key, value)
int SetSetting(SimLuaProxy& self, lua_State* L) {
    // The three texts are used as the arguments' own: they stay valid while the arguments are on
    // the stack, and a refused argument leaves no copy behind.
    const char* section = luaL_checkstring(L, 1);
    const char* key = luaL_checkstring(L, 2);
    const char* value = luaL_checkstring(L, 3);
    IniFileSet* set = GetIniFileSet();
    // The set is kept in a variable because both the document and SaveAll need it. Without a set
    // or a client document the call does nothing and the script is not told.
    if (IniFile* ini = set ? set->GetClientIni() : nullptr) {
        ini->SetValue(section, key, value);
        // SaveAll runs for each value, so a script that changes ten settings calls it ten times.
        set->SaveAll();
    }
    return 0;
}

// GetLocalSetting(section, key) -> value | nothing
int GetLocalSetting(SimLuaProxy& self, lua_State* L) {
    IniFileSet* set = GetIniFileSet();
    return PushIniValue(L, set ? set->GetLocalIni() : nullptr);
}

// ShouldPlayIntroMovie() -> bool
int ShouldPlayIntroMovie(SimLuaProxy& self, lua_State* L) {
    IniFile* ini = ClientIni();
    const char* value = ini ? ini->GetValue("MISC", "intro_movie", nullptr) : nullptr;
    // Only the word "true" counts, in upper or lower case: "True" and "TRUE" answer true, while
    // "1", "yes" or a missing key answer false.
    lua_pushboolean(L, value && strcasecmp(value, "true") == 0);
    return 1;
}

// GetDataCollectionSetting() -> bool
int GetDataCollectionSetting(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, GetAccountService().IsDataCollectionEnabled());
    return 1;
}

// SetDataCollectionSetting(on) -> bool
int SetDataCollectionSetting(SimLuaProxy& self, lua_State* L) {
    // The script gets the account service's answer, which need not be the value it passed.
    lua_pushboolean(L, GetAccountService().SetDataCollectionEnabled(luaL_checkboolean(L, 1)));
    return 1;
}

// IsDataCollectionDisabled() -> bool
int IsDataCollectionDisabled(SimLuaProxy& self, lua_State* L) {
    // This asks the simulation, whereas GetDataCollectionSetting asks the account service, so
    // neither answer can be derived by negating the other.
    lua_pushboolean(L, self.GetSimulation()->IsDataCollectionDisabled(""));
    return 1;
}

// --- Storage and files ---

// CanWriteConfigurationDirectory() -> bool
int CanWriteConfigurationDirectory(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, PersistentStorage::CheckWriteAccess());
    return 1;
}

// CanReadConfigurationDirectory() -> bool
int CanReadConfigurationDirectory(SimLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, PersistentStorage::CheckReadAccess());
    return 1;
}

// GetFileModificationTime(path) -> hex time | nil, message
int GetFileModificationTime(SimLuaProxy& self, lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    // The error is preset for a path that IsUserFilePathAllowed refuses: stat is then never
    // called, and the script gets the system's text for EACCES in the same form as a failed stat.
    int error = EACCES;
    struct stat status;
    if (IsUserFilePathAllowed(path, PersistentStorage::GetRootSetting())) {
        // The resolved form, as it was checked (see LoadUserFile).
        if (::stat(FileUtil::GetFullPath(path).c_str(), &status) == 0) {
            // Sixteen hex digits hold any 64-bit value and the last character ends the text. A
            // time of 1700000000 seconds becomes "000000006553f100".
            char text[17];
            std::snprintf(text, sizeof text, "%016" PRIx64, static_cast<uint64_t>(status.st_mtime));
            lua_pushstring(L, text);
            return 1;
        }
        // errno is kept at once, because the Lua calls below may change it before the message is
        // built.
        error = errno;
    }
    // Failure gives nil and a message, as Lua's own io functions do, so a script can wrap the call
    // in assert.
    lua_pushnil(L);
    lua_pushfstring(L, "cannot obtain information from file '%s': %s", path, std::strerror(error));
    return 2;
}

// UserChooseDirectory(title, initial?) -> folder | nothing
int UserChooseDirectory(SimLuaProxy& self, lua_State* L) {
    const char* title = luaL_checkstring(L, 1);
    const char* initial = luaL_optstring(L, 2, "");
    // Both arguments are read before this string exists; a refused argument would otherwise jump
    // over its destructor.
    const std::string folder = ChooseFolder(title, initial);
    if (folder.empty()) return 0;
    lua_pushlstring(L, folder.data(), folder.size());
    return 1;
}

// HasValidLogFile() -> bool
int HasValidLogFile(SimLuaProxy& self, lua_State* L) {
    Logger* logger = GetLogger();
    lua_pushboolean(L, logger && logger->HasFile());
    return 1;
}

// PreloadFile(...)
int PreloadFile(SimLuaProxy& self, lua_State* L) { return 0; }

// --- The file-existence checker ---

// VerifyFileExistsAsync(path)
int VerifyFileExistsAsync(SimLuaProxy& self, lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    // Queues the path and starts the checker in one call. A path outside the data folder is logged
    // and dropped, without a Lua error.
    if (IsScriptDataPath("VerifyFileExistsAsync", path)) FilesExistAsyncThread::Get().QueueAndStart(path);
    return 0;
}

// AddBatchVerifyFileExists(path)
int AddBatchVerifyFileExists(SimLuaProxy& self, lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    // Only queues the path. A script adds its whole batch this way and then calls
    // StartFileExistsAsync once.
    if (IsScriptDataPath("AddBatchVerifyFileExists", path)) FilesExistAsyncThread::Get().Queue(path);
    return 0;
}

// StartFileExistsAsync()
int StartFileExistsAsync(SimLuaProxy& self, lua_State* L) {
    FilesExistAsyncThread::Get().Start();
    return 0;
}

// AbortFileExistsAsync()
int AbortFileExistsAsync(SimLuaProxy& self, lua_State* L) {
    FilesExistAsyncThread::Get().Abort();
    return 0;
}

// PauseFileExistsAsync(paused)
int PauseFileExistsAsync(SimLuaProxy& self, lua_State* L) {
    FilesExistAsyncThread::Get().SetPaused(luaL_checkboolean(L, 1));
    return 0;
}

// --- Asset aliases ---

// OnAssetPathResolve(path, resolved)
int OnAssetPathResolve(SimLuaProxy& self, lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const char* resolved = luaL_checkstring(L, 2);
    // A path that resolves to itself needs no alias, and only paths containing "sound/" get one.
    // The text may stand anywhere, so "data/sound/a" passes as well as "sound/a". Returning here
    // leaves an alias set earlier as it was.
    if (std::strcmp(path, resolved) == 0 || !std::strstr(path, "sound/")) return 0;
    if (IsScriptDataPath("OnAssetPathResolve", resolved)) OrvuFile::SetFileSystemAlias(path, resolved);
    return 0;
}

// ClearFileSystemAliases()
int ClearFileSystemAliases(SimLuaProxy& self, lua_State* L) {
    OrvuFile::ClearFileSystemAliases();
    return 0;
}

// --- Drosk files ---

// LoadDroskFile(name, key)
// The texts stay as the arguments' own: a copy made before the second check would be skipped by
// the longjmp of a refused argument and never freed.
int LoadDroskFile(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* key = luaL_checkstring(L, 2);
    Sim(self).GetGame().LoadBundleFile(name, key);
    return 0;
}

// LoadDroskString(name, key)
int LoadDroskString(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* key = luaL_checkstring(L, 2);
    // Declared after both argument checks, for the reason given at LoadDroskFile.
    std::string text;
    Simulation* sim = self.GetSimulation();
    // When the load fails, ApplyDroskToStringTable is not called and the script gets no error.
    if (!sim->GetGame().LoadBundleStrings(name, key, text)) return 0;
    // The call is built on the simulation's own state, because CallLua works there; L may be a
    // coroutine with a separate stack, and values pushed on it would not be seen.
    lua_State* state = sim->GetLuaState();
    // The function goes first and its arguments above it, in the order Lua expects for a call. The
    // name and text then match the 2 given to CallLua, and the 0 asks for no results.
    LuaGetGlobalRaw(state, "ApplyDroskToStringTable");
    lua_pushstring(state, name);
    // Pushed with its length, so a zero byte inside the text does not cut it short.
    lua_pushlstring(state, text.data(), text.size());
    sim->CallLua(2, 0);
    return 0;
}

// The server's table is made from these entries by comparing names: GetSetting, SetSetting and
// SetDataCollectionSetting are replaced there. Renaming one of them here without changing
// kServerAnswers would put the client's method on the server.
const Method kMethods[] = {
    {"GetSetting", &GetSetting},
    {"SetSetting", &SetSetting},
    {"GetLocalSetting", &GetLocalSetting},
    {"ShouldPlayIntroMovie", &ShouldPlayIntroMovie},
    {"GetDataCollectionSetting", &GetDataCollectionSetting},
    {"SetDataCollectionSetting", &SetDataCollectionSetting},
    {"IsDataCollectionDisabled", &IsDataCollectionDisabled},
    {"CanWriteConfigurationDirectory", &CanWriteConfigurationDirectory},
    {"CanReadConfigurationDirectory", &CanReadConfigurationDirectory},
    {"GetFileModificationTime", &GetFileModificationTime},
    {"UserChooseDirectory", &UserChooseDirectory},
    {"VerifyFileExistsAsync", &VerifyFileExistsAsync},
    {"AddBatchVerifyFileExists", &AddBatchVerifyFileExists},
    {"StartFileExistsAsync", &StartFileExistsAsync},
    {"AbortFileExistsAsync", &AbortFileExistsAsync},
    {"PauseFileExistsAsync", &PauseFileExistsAsync},
    {"OnAssetPathResolve", &OnAssetPathResolve},
    {"ClearFileSystemAliases", &ClearFileSystemAliases},
    {"LoadDroskFile", &LoadDroskFile},
    {"LoadDroskString", &LoadDroskString},
    {"PreloadFile", &PreloadFile},
    {"HasValidLogFile", &HasValidLogFile},
};

}  // namespace

// The table has static storage, so it outlives the call.
RurIzeMethods RurIzeSettingsMethods() { return kMethods; }
