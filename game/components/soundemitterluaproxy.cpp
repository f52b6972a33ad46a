/*
 * Gives scripts their calls for an entity's sounds: a function per script method reads its
 * arguments from the Lua stack and passes them to the component that E reaches through the proxy.
 * Script arguments start at index 1, because the proxy arrives as a separate parameter. A bad
 * argument raises a Lua error before the component is called, so a failed call changes no sound.
 * Each function returns the number of results it pushed. kMethods pairs these functions with their
 * script names, and Methods() hands that table out.
 */
#include "game/components/soundemitterluaproxy.h"

#include <string>

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

using Method = LuaBinderMethod<SoundEmitterLuaProxy>;

cSoundEmitterComponent& E(SoundEmitterLuaProxy& self) { return *ComponentOf(self); }

// A sound's name, registered so that log lines can show it.
HashedString SoundName(const char* text) {
    HashedString name;
    name.InitRegistered(text);
    return name;
}

// SoundEmitter:KillSound(name)
int KillSound(SoundEmitterLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // The name is just hashed for the lookup; registering it is left to SoundName, which PlaySound
    // uses when it starts a named sound.
    E(self).KillSound(HashedString(name));
    return 0;
}

// SoundEmitter:KillAllSounds()
int KillAllSounds(SoundEmitterLuaProxy& self, lua_State* L) {
    E(self).KillAllSounds();
    return 0;
}

// SoundEmitter:PlaySound(event, name = "", volume = 1, predicted = false): a name makes it a named
// sound, else a one-shot
int PlaySound(SoundEmitterLuaProxy& self, lua_State* L) {
    const char* event = luaL_checkstring(L, 1);
    const char* name = luaL_optstring(L, 2, "");
    const float volume = static_cast<float>(luaL_optnumber(L, 3, 1.0));
    const bool predicted = luaL_optboolean(L, 4, 0) != 0;
    if (*name)
        E(self).PlayNamedSound(SoundName(name), event, volume, predicted);
    else
        E(self).PlayUnnamedSound(event, {}, volume, predicted);
    return 0;
}

// SoundEmitter:PlaySoundWithParams(event, {name = value, ...}, volume = 1, predicted = false): a
// one-shot; anything but a table plays it without parameters
int PlaySoundWithParams(SoundEmitterLuaProxy& self, lua_State* L) {
    const char* event = luaL_checkstring(L, 1);
    const float volume = static_cast<float>(luaL_optnumber(L, 3, 1.0));
    const bool predicted = luaL_optboolean(L, 4, 0) != 0;
    const bool table = lua_istable(L, 2);
    // Every entry is checked before the map exists: an error leaves nothing behind.
    if (table) {
        // nil asks lua_next for the first pair. Each call swaps the key on top for the next key
        // and value, and the last one removes the key, so the stack is balanced when the loop
        // ends.
        lua_pushnil(L);
        while (lua_next(L, 2)) {
            // The exact type matters: lua_tolstring in the second pass would turn a numeric key
            // into a string in place, and lua_next could then not continue from it.
            if (lua_type(L, -2) != LUA_TSTRING) luaL_error(L, "%s expected, got %s", "string", luaL_typename(L, -2));
            // lua_type refuses numeric text such as "0.5", which lua_tonumber would accept.
            if (lua_type(L, -1) != LUA_TNUMBER) luaL_error(L, "%s expected, got %s", "number", luaL_typename(L, -1));
            lua_pop(L, 1);
        }
    }
    cSoundEmitterComponent::Params params;
    if (table) {
        lua_pushnil(L);
        while (lua_next(L, 2)) {
            size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            // Building the key with its length keeps any zero bytes inside the name.
            params[std::string(key, length)] = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
    }
    E(self).PlayUnnamedSound(event, params, volume, predicted);
    return 0;
}

// SoundEmitter:SetParameter(name, parameter, value)
int SetParameter(SoundEmitterLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* parameter = luaL_checkstring(L, 2);
    const float value = CheckFloat(L, 3);
    E(self).SetParameter(HashedString(name), parameter, value);
    return 0;
}

// SoundEmitter:SetVolume(name, volume)
int SetVolume(SoundEmitterLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const float volume = CheckFloat(L, 2);
    E(self).SetVolume(HashedString(name), volume);
    return 0;
}

// SoundEmitter:OverrideVolumeMultiplier(multiplier)
int OverrideVolumeMultiplier(SoundEmitterLuaProxy& self, lua_State* L) {
    E(self).OverrideVolumeMultiplier(CheckFloat(L, 1));
    return 0;
}

// SoundEmitter:PlayingSound(name) -> bool
int PlayingSound(SoundEmitterLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_pushboolean(L, E(self).PlayingSound(HashedString(name)));
    return 1;
}

// SoundEmitter:SetMute(muted)
int SetMute(SoundEmitterLuaProxy& self, lua_State* L) {
    E(self).SetMute(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// SoundEmitter:GetEntity() -> the entity's table | nil
int GetEntity(SoundEmitterLuaProxy& self, lua_State* L) {
    PushScriptEntity(L, self.GetGUID());
    return 1;
}

// A static table, so the span from Methods() stays valid for the whole run. A new script method
// needs an entry here as well as its function.
const Method kMethods[] = {
    {"KillSound", &KillSound},
    {"KillAllSounds", &KillAllSounds},
    {"PlaySound", &PlaySound},
    {"PlaySoundWithParams", &PlaySoundWithParams},
    {"SetParameter", &SetParameter},
    {"SetVolume", &SetVolume},
    {"OverrideVolumeMultiplier", &OverrideVolumeMultiplier},
    {"PlayingSound", &PlayingSound},
    {"SetMute", &SetMute},
    {"GetEntity", &GetEntity},
};

}  // namespace

std::span<const LuaBinderMethod<SoundEmitterLuaProxy>> SoundEmitterLuaProxy::Methods() { return kMethods; }
