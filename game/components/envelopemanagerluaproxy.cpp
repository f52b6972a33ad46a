#include "game/components/envelopemanagerluaproxy.h"

#include <cstdio>

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

using Method = LuaBinderMethod<EnvelopeManagerLuaProxy>;

// Element `index` of the table at the top of the stack as a number; a script error naming the key
// when it is not one.
float KeyNumber(lua_State* L, int index, int key) {
    lua_rawgeti(L, -1, index);
    if (!lua_isnumber(L, -1))
        luaL_error(L, "envelope key %d: number expected at [%d], got %s", key, index, luaL_typename(L, -1));
    const float value = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return value;
}

// The value of one key {time, value}, with the key table at the top of the stack; values
// holds the value's `width` numbers (a bare number when width is 0).
float ReadKey(lua_State* L, int key, int width, float* values) {
    if (!lua_istable(L, -1)) luaL_error(L, "envelope key %d: table expected, got %s", key, luaL_typename(L, -1));
    const float time = KeyNumber(L, 1, key);
    if (width == 0) {
        values[0] = KeyNumber(L, 2, key);
        return time;
    }
    lua_rawgeti(L, -1, 2);
    if (!lua_istable(L, -1)) luaL_error(L, "envelope key %d: table expected at [2], got %s", key, luaL_typename(L, -1));
    for (int i = 0; i < width; ++i) values[i] = KeyNumber(L, i + 1, key);
    lua_pop(L, 1);
    return time;
}

// Walks the keys table (argument 2) with next, calling add(time, values) for each element. Every
// check raises before a C++ object exists, so a first walk with no add proves the table.
template <typename Add>
void WalkKeys(lua_State* L, int width, Add&& add) {
    int key = 0;
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
        float values[4] = {};
        const float time = ReadKey(L, ++key, width, values);
        add(time, values);
        lua_pop(L, 1);
    }
}

template <typename T, int Width, typename Convert>
int AddEnvelope(EnvelopeManagerLuaProxy& self, lua_State* L, Convert&& convert) {
    const uint32_t hash = HashStringNoCase(CheckText(L, 1));
    luaL_checktype(L, 2, LUA_TTABLE);
    WalkKeys(L, Width, [](float, const float*) {});
    auto* envelope = new Envelope<T>(static_cast<uint32_t>(lua_objlen(L, 2)));
    WalkKeys(L, Width, [&](float time, const float* values) { envelope->AddPoint(time, convert(values)); });
    ComponentOf(self)->AddEnvelope(hash, envelope);
    return 0;
}

// EnvelopeManager:AddColourEnvelope(name, {{time, {r, g, b, a}}, ...}), channels 0..1
int AddColourEnvelope(EnvelopeManagerLuaProxy& self, lua_State* L) {
    return AddEnvelope<PackedColour, 4>(self, L, [](const float* v) { return PackedColour(v[0], v[1], v[2], v[3]); });
}

// EnvelopeManager:AddFloatEnvelope(name, {{time, value}, ...})
int AddFloatEnvelope(EnvelopeManagerLuaProxy& self, lua_State* L) {
    return AddEnvelope<float, 0>(self, L, [](const float* v) { return v[0]; });
}

// EnvelopeManager:AddVector2Envelope(name, {{time, {x, y}}, ...})
int AddVector2Envelope(EnvelopeManagerLuaProxy& self, lua_State* L) {
    return AddEnvelope<Vector2, 2>(self, L, [](const float* v) { return Vector2(v[0], v[1]); });
}

const Method kMethods[] = {
    {"AddColourEnvelope", &AddColourEnvelope},
    {"AddFloatEnvelope", &AddFloatEnvelope},
    {"AddVector2Envelope", &AddVector2Envelope},
};

}  // namespace

std::span<const LuaBinderMethod<EnvelopeManagerLuaProxy>> EnvelopeManagerLuaProxy::Methods() { return kMethods; }
