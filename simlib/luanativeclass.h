#pragma once
// Metatables of native classes: the userdata that carry one hold native objects (an engine handle,
// an open file, a loaded library) whose bytes native code reads as that class. Such a metatable
// is marked, and debug.setmetatable refuses to take it off a userdata (the object would never be
// collected) or to put it on another (native code would read foreign bytes as the class). A
// light userdata shares one metatable with every other: none may be marked.
#include <lua.hpp>

// Marks the metatable at the index.
void MarkNativeMetatable(lua_State* L, int index);
// Whether the value at the index is a marked metatable.
bool IsNativeMetatable(lua_State* L, int index);
// Replaces debug.setmetatable with the form that keeps marked metatables where they are.
void InstallNativeMetatableGuard(lua_State* L);
