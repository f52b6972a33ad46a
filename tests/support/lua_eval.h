#pragma once
// Runs an expression list in a Lua state and gives back its values as text, so a test can
// compare what the scripts see with one string.
#include <lua.hpp>
#include <string>

namespace testsupport {

// The expressions' values joined by commas (a nil as "nil", "nil" for no value at all); the
// error text when the chunk failed.
inline std::string LuaEval(lua_State* L, const std::string& expression) {
    const std::string chunk =
        "local function pack(...) return {n = select('#', ...), ...} end "
        "local r = pack(" +
        expression +
        ") local out = {} for i = 1, math.max(r.n, 1) do out[i] = tostring(r[i]) end "
        "return table.concat(out, ',')";
    if (luaL_dostring(L, chunk.c_str()) != 0) {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    std::string result = lua_tostring(L, -1);
    lua_pop(L, 1);
    return result;
}

}  // namespace testsupport
