// bit: 32-bit bitwise operations for scripts, whose numbers are doubles. A bound script class
// like every other (a global method table, a registry metatable of the same name), with plain
// functions only and no instances.
#include <cmath>
#include <cstdint>
#include <span>

#include "simlib/luaargs.h"
#include "simlib/luabinder.h"
#include "simlib/luaruntime.h"

namespace {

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

// bit.band(a, b) -> number
int BitAnd(lua_State* L) { return Push(L, Operand(L, 1) & Operand(L, 2)); }
// bit.bor(a, b) -> number
int BitOr(lua_State* L) { return Push(L, Operand(L, 1) | Operand(L, 2)); }
// bit.bxor(a, b) -> number
int BitXor(lua_State* L) { return Push(L, Operand(L, 1) ^ Operand(L, 2)); }

// bit.bnot(a, width?) -> number (width 1: the low byte, 2: the low 16 bits, else all 32)
int BitNot(lua_State* L) {
    uint32_t value = ~Operand(L, 1);
    switch (OptInt32(L, 2, 3)) {
        case 1:
            return Push(L, value & 0xFFu);
        case 2:
            return Push(L, value & 0xFFFFu);
        default:
            return Push(L, value);
    }
}

// Shift counts are taken modulo 32, as the processor does.
int ShiftCount(lua_State* L, int narg) { return static_cast<int>(Operand(L, narg) & 31); }

// bit.lshift(a, count) -> number
int LeftShift(lua_State* L) {
    uint32_t value = Operand(L, 1);
    return Push(L, value << ShiftCount(L, 2));
}

// bit.rshift(a, count) -> number
int RightShift(lua_State* L) {
    uint32_t value = Operand(L, 1);
    return Push(L, value >> ShiftCount(L, 2));
}

// The class has no instances: the tag only names it and lists its functions.
struct BitLibrary {
    static constexpr const char* className = "bit";
    static std::span<const LuaBinderMethod<BitLibrary>> Methods() {
        static constexpr LuaBinderMethod<BitLibrary> functions[] = {
            {"band", nullptr, BitAnd}, {"bor", nullptr, BitOr},        {"bxor", nullptr, BitXor},
            {"bnot", nullptr, BitNot}, {"lshift", nullptr, LeftShift}, {"rshift", nullptr, RightShift},
        };
        return functions;
    }
};

}  // namespace

void RegisterBitLibrary(lua_State* L) { LuaBinder<BitLibrary>::Register(L, false); }
