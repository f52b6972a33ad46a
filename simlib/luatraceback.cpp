// The engine's traceback text: sources in full (a string chunk shows its whole text), lines as
// "(line,1)" so editors can jump to them, and the record that the error report reads.
#include <cstdio>
#include <cstring>
#include <string>

#include "simlib/luaargs.h"
#include "simlib/luainternal.h"
#include "simlib/luaruntime.h"

namespace {

// Levels kept before and after the elision of a deep stack.
constexpr int kLevelsFirst = 12;
constexpr int kLevelsLast = 10;

// One record per thread: the simulation and the world-generation state run on different
// threads, and neither may report the other's error.
thread_local char tRecord[kLuaTracebackRecordSize];
thread_local bool tRecorded = false;

void AppendLevel(std::string& out, const lua_Debug& ar) {
    out += "\n        ";
    const char* source = ar.source ? ar.source : "";
    if (*source == '@') ++source;
    out += source;
    if (ar.currentline > 0) {
        char line[32];
        std::snprintf(line, sizeof line, "(%d,1)", ar.currentline);
        out += line;
    }
    if (ar.namewhat && *ar.namewhat != '\0') {
        out += " in function '";
        out += ar.name ? ar.name : "?";
        out += '\'';
    } else if (*ar.what == 'm') {
        out += " in main chunk";
    } else if (*ar.what == 'C' || *ar.what == 't') {
        out += " ?";
    }
}

// debug.traceback([thread,] [message [, level]]); pushes the text and returns 1, or leaves a
// message that is not a string as the result.
int Traceback(lua_State* L, bool record) {
    int arg = 0;
    lua_State* L1 = L;
    if (lua_isthread(L, 1)) {
        arg = 1;
        L1 = lua_tothread(L, 1);
    }
    int level;
    if (lua_isnumber(L, arg + 2)) {
        level = SaturatingCast<int32_t>(lua_tonumber(L, arg + 2));
        lua_pop(L, 1);
    } else {
        level = (L == L1) ? 1 : 0;  // level 0 of the own thread is this function
    }

    std::string text;
    if (lua_gettop(L) != arg) {
        if (!lua_isstring(L, arg + 1)) return 1;  // not a message: returned unchanged
        size_t length = 0;
        const char* message = lua_tolstring(L, arg + 1, &length);
        text.assign(message, length);
        text += '\n';
    }
    text += "LUA ERROR stack traceback:";

    lua_Debug ar;
    bool firstPart = true;
    while (lua_getstack(L1, level++, &ar)) {
        if (level > kLevelsFirst && firstPart) {
            if (!lua_getstack(L1, level + kLevelsLast, &ar)) {
                --level;  // few enough left: keep going
            } else {
                text += "\n\t...";
                while (lua_getstack(L1, level + kLevelsLast, &ar)) ++level;
            }
            firstPart = false;
            continue;
        }
        lua_getinfo(L1, "Snl", &ar);
        AppendLevel(text, ar);
    }

    if (record) {
        size_t n = std::min(text.size(), kLuaTracebackRecordSize - 1);
        std::memcpy(tRecord, text.data(), n);
        tRecord[n] = '\0';
        tRecorded = true;
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// debug.traceback(thread?, message?, level?) -> text
int LuaTraceback(lua_State* L) { return Traceback(L, false); }
// _TRACEBACK(message) -> text, recorded for the error report
int LuaErrorHandler(lua_State* L) { return Traceback(L, true); }

}  // namespace

void PushLuaErrorHandler(lua_State* L) { lua_pushcfunction(L, LuaErrorHandler); }

const char* GetRecordedLuaTraceback() { return tRecorded ? tRecord : nullptr; }

void ClearRecordedLuaTraceback() { tRecorded = false; }

namespace luaruntime_detail {

void InstallTraceback(lua_State* L) {
    lua_getglobal(L, "debug");
    lua_pushcfunction(L, LuaTraceback);
    lua_setfield(L, -2, "traceback");
    lua_pop(L, 1);
    PushLuaErrorHandler(L);
    lua_setglobal(L, "_TRACEBACK");
}

}  // namespace luaruntime_detail
