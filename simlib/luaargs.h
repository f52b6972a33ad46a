#pragma once
// Argument helpers of the bound script functions: every script number that becomes an integer
// goes through one saturating conversion (SaturatingCast), so NaN, infinities and numbers beyond
// the type give a defined value (0 for NaN, the type's ends beyond it) and never an undefined
// conversion. Wrong types raise the auxiliary library's usual argument errors, as the luaL_check*
// functions these replace do.
#include <cstdint>

#include <lua.hpp>

#include "util/numberutil.h"

inline int32_t CheckInt32(lua_State* L, int index) { return SaturatingCast<int32_t>(luaL_checknumber(L, index)); }
inline int32_t OptInt32(lua_State* L, int index, int32_t fallback) {
    return SaturatingCast<int32_t>(luaL_optnumber(L, index, fallback));
}
inline int64_t CheckInt64(lua_State* L, int index) { return SaturatingCast<int64_t>(luaL_checknumber(L, index)); }
inline int64_t OptInt64(lua_State* L, int index, int64_t fallback) {
    return SaturatingCast<int64_t>(luaL_optnumber(L, index, static_cast<lua_Number>(fallback)));
}
inline uint32_t CheckUInt32(lua_State* L, int index) { return SaturatingCast<uint32_t>(luaL_checknumber(L, index)); }
// A 32-bit value written as a whole number (a hash, a tag, a GUID): its low 32 bits, so -1 is
// 0xFFFFFFFF as before.
inline uint32_t CheckBits32(lua_State* L, int index) {
    return static_cast<uint32_t>(SaturatingCast<int64_t>(luaL_checknumber(L, index)));
}
inline uint32_t ToBits32(lua_Number number) { return static_cast<uint32_t>(SaturatingCast<int64_t>(number)); }

// The script's number-to-integer reading: a non-number (or a missing argument) reads as 0.
inline int64_t ToInt64(lua_State* L, int index) { return SaturatingCast<int64_t>(lua_tonumber(L, index)); }
inline int32_t ToInt32(lua_State* L, int index) { return SaturatingCast<int32_t>(lua_tonumber(L, index)); }
// A text argument (numbers converted); the empty text for anything else.
inline const char* ToText(lua_State* L, int index) {
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    return text ? text : "";
}
