// bit: 32-bit bitwise operations for scripts, whose numbers are doubles. Shaped like every
// bound script class (a global method table, a registry metatable of the same name), with
// plain functions only and no instances.
#include <cmath>
#include <cstdint>

#include "simlib/luaruntime.h"

namespace {

constexpr const char* kClassName = "bit";

// The operand truncated toward zero, of which only the low 32 bits take part. Computed with
// fmod so that any finite value has a defined result; NaN and infinities give 0.
uint32_t Operand(lua_State* L, int narg) {
    double value = std::trunc(luaL_checknumber(L, narg));
    if (!std::isfinite(value)) return 0;
    double low = std::fmod(value, 4294967296.0);  // exact, in (-2^32, 2^32)
    if (low < 0) low += 4294967296.0;
    return static_cast<uint32_t>(low);
}

int Push(lua_State* L, uint32_t value) {
    lua_pushnumber(L, static_cast<lua_Number>(value));
    return 1;
}

int BitAnd(lua_State* L) { return Push(L, Operand(L, 1) & Operand(L, 2)); }
int BitOr(lua_State* L) { return Push(L, Operand(L, 1) | Operand(L, 2)); }
int BitXor(lua_State* L) { return Push(L, Operand(L, 1) ^ Operand(L, 2)); }

int BitNot(lua_State* L) {
    uint32_t value = ~Operand(L, 1);
    switch (luaL_optinteger(L, 2, 3)) {
        case 1: return Push(L, value & 0xFFu);
        case 2: return Push(L, value & 0xFFFFu);
        default: return Push(L, value);
    }
}

// Shift counts are taken modulo 32, as the processor does.
int ShiftCount(lua_State* L, int narg) { return static_cast<int>(luaL_checkinteger(L, narg) & 31); }

int LeftShift(lua_State* L) {
    uint32_t value = Operand(L, 1);
    return Push(L, value << ShiftCount(L, 2));
}

int RightShift(lua_State* L) {
    uint32_t value = Operand(L, 1);
    return Push(L, value >> ShiftCount(L, 2));
}

int ToString(lua_State* L) {
    lua_pushfstring(L, "%s (%p)", kClassName, lua_topointer(L, 1));
    return 1;
}

int Collect(lua_State*) { return 0; }

const luaL_Reg kFunctions[] = {
    {"band", BitAnd}, {"bor", BitOr},       {"bxor", BitXor},       {"bnot", BitNot},
    {"lshift", LeftShift}, {"rshift", RightShift}, {nullptr, nullptr},
};

}  // namespace

void RegisterBitLibrary(lua_State* L) {
    lua_newtable(L);  // the method table
    int methods = lua_gettop(L);
    luaL_newmetatable(L, kClassName);
    int metatable = lua_gettop(L);
    lua_pushvalue(L, methods);
    lua_setglobal(L, kClassName);

    lua_pushvalue(L, methods);
    lua_setfield(L, metatable, "__index");
    lua_pushcfunction(L, ToString);
    lua_setfield(L, metatable, "__tostring");
    lua_pushcfunction(L, Collect);
    lua_setfield(L, metatable, "__gc");

    lua_newtable(L);  // the method table's own metatable: no constructor
    lua_setmetatable(L, methods);

    for (const luaL_Reg* entry = kFunctions; entry->name; ++entry) {
        lua_pushcfunction(L, entry->func);
        lua_setfield(L, methods, entry->name);
    }
    lua_pop(L, 2);
}
