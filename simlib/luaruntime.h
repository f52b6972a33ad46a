#pragma once
// The Lua 5.1 runtime as the engine's scripts see it. The VM is the system's unmodified
// liblua5.1; every difference is made here through the C API: loaders that read through the
// file layer and refuse precompiled chunks and hashbang files, native libraries never loaded,
// io over engine files inside the data and mods folders, a reduced os, math.random on the
// thread's PCG32, the engine's traceback text, and a collector stepped against a wall-clock
// budget by the host.
#include <cstddef>
#include <cstdint>

#include <lua.hpp>

// Opens base, package, table, string, math, debug, os and io as the engine provides them and
// adds debug.getsize. Call it in place of luaL_openlibs, right after creating the state.
// Also sets the global _TRACEBACK to the engine's error handler (PushLuaErrorHandler).
void InstallLuaRuntimeChanges(lua_State* L);
// The script global functions of the game's state (createTable, hash, utf8*, orvuloadlua, ...):
// its own ones and the shared set below.
void RegisterScriptGlobalFunctions(lua_State* L);
// The ones every state shares, the world-generation state's too: utf8*, toarray, toarrayornil,
// walltime, orvuloadlua, orvufileexists, requireeventfile, string_search_subwords.
void RegisterSharedScriptGlobalFunctions(lua_State* L);
// The global table "bit" of 32-bit bitwise operations.
void RegisterBitLibrary(lua_State* L);

// Argument checks the auxiliary library lacks: the argument must be a boolean.
// Pushes the global without running the globals table's metamethods. Engine code outside a
// protected call looks script functions up this way: a script that makes unknown globals raise
// (a "strict" table) would otherwise end the process through the panic handler.
inline void LuaGetGlobalRaw(lua_State* L, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
}

int luaL_checkboolean(lua_State* L, int narg);
// The default when the argument is absent or nil, else luaL_checkboolean.
int luaL_optboolean(lua_State* L, int narg, int def);

// ---- Loading chunks ---------------------------------------------------------------------
// Every engine load goes through these: a precompiled chunk (first byte 27) fails with
// LUA_ERRSYNTAX and "<name>: Disallowed functionality in precompiled chunk".

// lua_load with precompiled chunks refused.
int LoadLuaChunk(lua_State* L, lua_Reader reader, void* data, const char* chunkName);
// luaL_loadbuffer with precompiled chunks refused.
int LoadLuaBuffer(lua_State* L, const char* data, size_t size, const char* chunkName);
// luaL_loadfile through the file layer (read stream on "DEV"), chunk name "@" + fileName.
// Refuses paths outside the data and mods folders, hashbang files and precompiled files.
// A null name (standard input) is refused.
int LoadLuaFile(lua_State* L, const char* fileName);

// ---- Tracebacks -------------------------------------------------------------------------
// The handler that guarded calls give lua_pcall: it builds the same text as debug.traceback
// and records it for the error report. Scripts' own debug.traceback calls record nothing, so
// a traceback built without an error is never reported as the next error's trace.
void PushLuaErrorHandler(lua_State* L);
// The text recorded by the error handler that ran last on the calling thread, or null.
// Each error overwrites it; read it right after lua_pcall returned an error.
const char* GetRecordedLuaTraceback();
void ClearRecordedLuaTraceback();
// Room of the record, terminating zero included.
constexpr size_t kLuaTracebackRecordSize = 4096;

// ---- Collector --------------------------------------------------------------------------
// The engine's lua_gc option: sets the state's automatic-collection switch to data (0 = off).
// The switch covers the whole state, its coroutines included.
constexpr int kLuaGcSetAutomatic = 8;

// lua_gc as the engine provides it; the host and collectgarbage use nothing else.
// - kLuaGcSetAutomatic: the switch above; returns 0.
// - LUA_GCSTEP: works until the collection time budget is spent or a cycle ends (1 when one
//   ended); data > 0 asks for data + 1 budgeted slices.
// - LUA_GCCOLLECT: a full collection.
// - LUA_GCRESTART: only when the switch is on.
// With the switch off, a step or full collection leaves the collector stopped again, so no
// allocation ever runs a collection step by itself.
int LuaGc(lua_State* L, int what, int data);

// The process-wide wall-clock budget of one collection step, in seconds (initially 0.0005).
void SetLuaCollectionBudget(float seconds);
float GetLuaCollectionBudget();
// How many steps and full collections LuaGc has run on the calling thread, scripts' included:
// a host that saw it unchanged knows that nobody moved its state's collector meanwhile.
uint64_t GetLuaCollectorWork();
