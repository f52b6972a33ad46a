// Assembles the engine's Lua runtime on top of the stock 5.1 libraries: what the scripts may
// load, which os functions exist, where random numbers come from.
#include "simlib/luaruntime.h"

#include <cstdint>
#include <cstring>

#include "simlib/luaargs.h"
#include "simlib/luainternal.h"
#include "simlib/luanativeclass.h"
#include "util/pcg32.h"

int luaL_checkboolean(lua_State* L, int narg) {
    if (lua_type(L, narg) != LUA_TBOOLEAN) luaL_typerror(L, narg, lua_typename(L, LUA_TBOOLEAN));
    return lua_toboolean(L, narg);
}

int luaL_optboolean(lua_State* L, int narg, int def) {
    return lua_isnoneornil(L, narg) ? def : luaL_checkboolean(L, narg);
}

// ---- Precompiled chunks -----------------------------------------------------------------

namespace {

constexpr char kBinaryMark = '\033';

// Pushes "<name>: Disallowed functionality in precompiled chunk" and returns LUA_ERRSYNTAX.
int RefusePrecompiled(lua_State* L, const char* chunkName) {
    const char* name = chunkName ? chunkName : "?";
    if (*name == '@' || *name == '=')
        ++name;
    else if (*name == kBinaryMark)
        name = "binary string";
    lua_pushfstring(L, "%s: %s in precompiled chunk", name, "Disallowed functionality");
    return LUA_ERRSYNTAX;
}

// Hands the pieces of another reader through and ends the stream at once when the first
// byte marks a precompiled chunk.
struct GuardedReader {
    lua_Reader reader;
    void* data;
    bool first = true;
    bool precompiled = false;
};

const char* ReadGuarded(lua_State* L, void* ud, size_t* size) {
    auto* guard = static_cast<GuardedReader*>(ud);
    const char* piece = guard->reader(L, guard->data, size);
    if (guard->first && piece && *size > 0) {
        guard->first = false;
        if (piece[0] == kBinaryMark) {
            guard->precompiled = true;
            *size = 0;
            return nullptr;
        }
    }
    return piece;
}

}  // namespace

int LoadLuaChunk(lua_State* L, lua_Reader reader, void* data, const char* chunkName) {
    GuardedReader guard{reader, data};
    int status = lua_load(L, ReadGuarded, &guard, chunkName);
    if (guard.precompiled) {
        lua_pop(L, 1);  // the empty chunk or the error that stood for the cut stream
        return RefusePrecompiled(L, chunkName);
    }
    return status;
}

int LoadLuaBuffer(lua_State* L, const char* data, size_t size, const char* chunkName) {
    if (size > 0 && data[0] == kBinaryMark) return RefusePrecompiled(L, chunkName);
    return luaL_loadbuffer(L, data, size, chunkName);
}

namespace {

// nil plus the message in place of a failed load, as the base library's loaders answer.
int LoadResult(lua_State* L, int status) {
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// loadstring(text, chunkName?) -> function | nil, message
int BaseLoadString(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    return LoadResult(L, LoadLuaBuffer(L, text, length, chunkName));
}

// The pieces of load(f): each call of f gives a string, nil or nothing ends the chunk.
const char* ReadFromFunction(lua_State* L, void*, size_t* size) {
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, 3);  // keeps the piece alive in the reserved slot
    return lua_tolstring(L, 3, size);
}

// load(reader, chunkName?) -> function | nil, message
int BaseLoad(lua_State* L) {
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);  // function, name, and one slot for the current piece
    return LoadResult(L, LoadLuaChunk(L, ReadFromFunction, nullptr, chunkName));
}

// loadfile(path?) -> function | nil, message
int BaseLoadFile(lua_State* L) {
    const char* fileName = luaL_optstring(L, 1, nullptr);
    return LoadResult(L, LoadLuaFile(L, fileName));
}

// dofile(path?) -> results...
int BaseDoFile(lua_State* L) {
    const char* fileName = luaL_optstring(L, 1, nullptr);
    int base = lua_gettop(L);
    if (LoadLuaFile(L, fileName) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

// ---- math.random on the thread's PCG32 --------------------------------------------------

// math.random(m?, n?) -> number
int MathRandom(lua_State* L) {
    const uint64_t r = pcg32_rand32();  // drawn first, also when the arguments are refused
    switch (lua_gettop(L)) {
        case 0:
            lua_pushnumber(L, static_cast<lua_Number>(r) / 4294967296.0);
            return 1;
        case 1: {
            int m = CheckInt32(L, 1);
            luaL_argcheck(L, 1 <= m, 1, "interval is empty");
            lua_pushnumber(L, static_cast<lua_Number>((static_cast<uint64_t>(m) * r) >> 32) + 1);
            return 1;
        }
        case 2: {
            int m = CheckInt32(L, 1);
            int n = CheckInt32(L, 2);
            luaL_argcheck(L, m <= n, 2, "interval is empty");
            uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(n) - m + 1);  // at most 2^32
            lua_pushnumber(L, static_cast<lua_Number>((span * r) >> 32) + m);
            return 1;
        }
        default:
            return luaL_error(L, "wrong number of arguments");
    }
}

// math.randomseed(seed)
int MathRandomSeed(lua_State* L) {
    pcg32_srand(static_cast<uint32_t>(CheckInt32(L, 1)));
    return 0;
}

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void SetField(lua_State* L, const char* table, const char* name, lua_CFunction function) {
    lua_getglobal(L, table);
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

void ReduceOs(lua_State* L) {
    static const char* const kRemoved[] = {"execute", "exit", "getenv", "remove", "rename", "setlocale", "tmpname"};
    lua_getglobal(L, LUA_OSLIBNAME);
    for (const char* name : kRemoved) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

}  // namespace

void InstallLuaRuntimeChanges(lua_State* L) {
    OpenLibrary(L, "", luaopen_base);
    OpenLibrary(L, LUA_LOADLIBNAME, luaopen_package);
    OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
    OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
    OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
    OpenLibrary(L, LUA_DBLIBNAME, luaopen_debug);
    OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
    OpenLibrary(L, LUA_IOLIBNAME, luaruntime_detail::OpenEngineIo);

    lua_register(L, "loadstring", BaseLoadString);
    lua_register(L, "load", BaseLoad);
    lua_register(L, "loadfile", BaseLoadFile);
    lua_register(L, "dofile", BaseDoFile);
    luaruntime_detail::InstallCollectGarbage(L);
    luaruntime_detail::InstallPackage(L);
    ReduceOs(L);
    SetField(L, LUA_MATHLIBNAME, "random", MathRandom);
    SetField(L, LUA_MATHLIBNAME, "randomseed", MathRandomSeed);
    luaruntime_detail::InstallTraceback(L);
    luaruntime_detail::InstallGetSize(L);
    InstallNativeMetatableGuard(L);
}
