#pragma once
// What every engine Lua state shares: the process-wide script-error state, the guarded call,
// script-file loading and the panic function.
#include <cstddef>
#include <string>

struct lua_State;

// Registry reference that holds nothing (Lua's LUA_NOREF).
constexpr int kNoLuaRef = -2;
// The build time the scripts and the developer overlay show.
inline constexpr const char* kAppBuildTime = "14:02:15";

// Only the first failing guarded call between two ResetLuaError calls is reported. The
// countdown starts at 0.1 s on that error; the simulation freezes time once it runs out.
bool IsLuaErrorReported();
float GetLuaErrorCountdown();
void CountDownLuaError(float dt);
// Clears the reported flag and the countdown; the scripts call it once they have shown an error.
void ResetLuaError();

// Where the first script error of an unmodded production game is reported (a setting; the
// scheme is part of it).
inline constexpr const char* kDefaultLuaErrorReportEndpoint = "https://metrics.gloamreach.net/lua_error";
std::string GetLuaErrorReportEndpoint();
void SetLuaErrorReportEndpoint(const std::string& url);
// The report body: {"user","game","callstack","fullstack","log","build","is_server"}, compact.
std::string BuildLuaErrorReportBody(const std::string& user, const std::string& game, const std::string& callstack,
                                    const std::string& fullstack, const std::string& log, int build, bool isServer);

// Logs a script error whose display failed.
void LogLuaError(const char* text);
// Splits a message into the short text shown to the player (forUser) or the full text for the
// log: '@' lines are for the player only, '#' lines for both, other lines for the log only.
std::string FormatLuaErrorMessage(const std::string& text, bool forUser);

// Calls the function below its nargs arguments with the function under tracebackRef as the
// error handler. Returns lua_pcall's status; on an error the error value is left on top.
int CallLuaGuarded(lua_State* L, int tracebackRef, int nargs, int nresults);

// Loads a script file through the file layer and runs it guarded by the function held under
// tracebackRef, leaving all its results on the stack. False when the file is missing, does not
// compile or raises an error; error then receives the message (empty for a missing file).
bool DoLuaFile(lua_State* L, const char* path, int tracebackRef, std::string* error = nullptr);

// Panic function of every engine Lua state: logs the error; the runtime then ends the process.
int LuaPanic(lua_State* L);

// The allocation every engine state makes through its own allocation function: size 0 frees,
// anything else takes a fresh engine block, copies the common bytes and frees the old block
// (never resized in place). Running out of memory ends the process.
void* LuaReallocate(void* block, size_t oldSize, size_t newSize);

// MODS_ENABLED of every state: outside production always; in production when the client's
// [MISC] mods_enabled (the dedicated server's: the cluster's) is "true" in any case (the
// default) and the platform is neither PS4 nor NACL.
bool AreModsEnabledBySettings();
// CONSOLE_ENABLED: outside production always; in production when [MISC] console_enabled is
// missing or exactly "true". The client reads its client document, the dedicated server its
// shard's server document, then the cluster's.
bool IsConsoleEnabledBySettings();

// The scripts' real time: the processor clock of the original platform (wall time since the
// process started) in milliseconds, cut to whole seconds.
double GetScriptRealTime();

// Reads a Lua value as text the way the engine reports it: strings and numbers as their text,
// anything else as the empty text.
std::string LuaValueText(lua_State* L, int index);
