#pragma once
// Argument helpers of the bound script functions: every script number that becomes an integer
// goes through one saturating conversion (SaturatingCast), so NaN, infinities and numbers beyond
// the type give a defined value (0 for NaN, the type's ends beyond it) and never an undefined
// conversion. Wrong types raise the auxiliary library's usual argument errors, as the luaL_check*
// functions these replace do.
//
// Check every argument before building anything with a destructor: an argument error longjmps
// past C++ destructors (see simlib/luabinder.h).
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "mathlib/vector.h"
#include "util/hashedstring.h"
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
inline float CheckFloat(lua_State* L, int index) { return static_cast<float>(luaL_checknumber(L, index)); }

// A boolean argument; any other type raises the argument error.
inline bool CheckBoolean(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TBOOLEAN);
    return lua_toboolean(L, index) != 0;
}

// A string argument (a number is taken as its text, as luaL_checklstring does), zero bytes kept.
inline std::string_view CheckText(lua_State* L, int index) {
    size_t size = 0;
    const char* text = luaL_checklstring(L, index, &size);
    return std::string_view(text, size);
}

// A name argument as its hash: a number is taken as the hash itself. Whole numbers within 64 bits
// keep their low 32 bits; anything else names hash 0.
inline uint32_t CheckHash(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TNUMBER) {
        const lua_Number number = lua_tonumber(L, index);
        return std::fabs(number) < 9.0e18 ? ToBits32(number) : 0u;
    }
    return HashStringNoCase(luaL_checkstring(L, index));
}

// Pushes a text with its length (zero bytes kept); returns 1, the number of results.
inline int PushText(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// The script's number-to-integer reading: a non-number (or a missing argument) reads as 0.
inline int64_t ToInt64(lua_State* L, int index) { return SaturatingCast<int64_t>(lua_tonumber(L, index)); }
inline int32_t ToInt32(lua_State* L, int index) { return SaturatingCast<int32_t>(lua_tonumber(L, index)); }
// The values of the table at the index, in its traversal order, as floats (a non-number reads as
// 0). Unchecked: the caller has made sure it is a table.
inline std::vector<float> TableValuesAsFloats(lua_State* L, int index) {
    if (index < 0) index = lua_gettop(L) + index + 1;
    std::vector<float> values;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        values.push_back(static_cast<float>(lua_tonumber(L, -1)));
        lua_pop(L, 1);
    }
    return values;
}
// A text argument (numbers converted); the empty text for anything else.
inline const char* ToText(lua_State* L, int index) {
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    return text ? text : "";
}
// Pushes x, y and z; returns 3, the number of results.
// Three number arguments from first on.
inline Vector3 CheckVector3(lua_State* L, int first) {
    const float x = CheckFloat(L, first), y = CheckFloat(L, first + 1), z = CheckFloat(L, first + 2);
    return Vector3(x, y, z);
}
inline int PushVector3(lua_State* L, const Vector3& v) {
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
    return 3;
}
