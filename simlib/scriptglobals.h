#pragma once
// Engine functions behind the script globals (RegisterScriptGlobalFunctions in
// simlib/luaruntime.h), and the save-data chunk the engine writes and reads back.
#include <cstddef>
#include <string>

#include <lua.hpp>

// Opens an http:// or https:// address in the user's browser; anything else is only logged.
// Returns 1 when the address was handed to the browser, else 0.
int VisitURL(const char* url, bool useOverlay);
// Tests and programs without a desktop replace the browser launch; null restores it.
using UrlOpener = bool (*)(const char* url);
void SetUrlOpener(UrlOpener opener);

// Optimal string alignment distance between two byte strings (case-sensitive), or the length
// difference when that alone exceeds limit.
unsigned EditDistance(const std::string& a, const std::string& b, unsigned limit);

// One Lua chunk that rebuilds a table of saved pieces. Each value (or each value of a nested
// table) is Lua source returning the piece; each runs in its own function. A value that is
// not a table gives its own text (empty unless a string or number).
std::string SerializeLuaSaveData(lua_State* L, int index);
// Loads such a chunk (or any saved Lua text) without running it. Precompiled chunks are
// refused, and the chunk runs in its own environment of plain data functions (no io, os,
// package, loaders, debug, environments or collector), so a tampered save can build tables
// but reach nothing else. Status and stack as for lua_load.
int LoadLuaSaveData(lua_State* L, const char* text, size_t size, const char* chunkName);
