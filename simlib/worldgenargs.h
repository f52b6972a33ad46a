#pragma once
// How the world-generation script objects (WorldSimActual, TileGroupManager) read their
// arguments. Every number that becomes an integer is truncated toward zero and saturated at the
// 64-bit ends (NaN gives 0), so no script value reaches an undefined conversion; callers keep
// the low bits they need (a tile its low 16).
#include <cstdint>

#include <lua.hpp>

inline int64_t TruncateScriptNumber(lua_Number value) {
    if (value != value) return 0;
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// A number argument; anything else raises the runtime's argument error.
inline int64_t CheckWholeNumber(lua_State* L, int index) { return TruncateScriptNumber(luaL_checknumber(L, index)); }
// The script's number-to-integer reading: a non-number (or a missing argument) reads as 0.
inline int64_t ToWholeNumber(lua_State* L, int index) { return TruncateScriptNumber(lua_tonumber(L, index)); }
// As ToWholeNumber, kept to 32 bits by saturation (sizes, coordinates, counts).
inline int32_t ToInt32(lua_State* L, int index) {
    const int64_t value = ToWholeNumber(L, index);
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}
// A text argument (numbers converted); the empty text for anything else.
inline const char* ToText(lua_State* L, int index) {
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    return text ? text : "";
}
