// RurIze: mixing the sound categories, filters, reverb, event remapping and the listener, and
// reading the player's input through the game's input handler. Without a sound system every
// sound method does nothing; without an input handler the input methods answer "nothing pressed".
#include <cmath>
#include <string>

#include "simlib/inputlistener.h"
#include "simlib/luaargs.h"
#include "simlib/rurize_methods.h"
#include "simlib/simulation.h"
#include "simlib/soundservice.h"

namespace {

using Method = SimLuaProxy::Method;

// Callers use the reference without a null test, unlike the result of Input.
SoundService& Sound(SimLuaProxy& self) { return Sim(self).GetGame().GetSoundService(); }

// May be null, so every caller tests it before use.
IInputListener* Input(SimLuaProxy& self) { return self.GetSimulation()->GetInputHandler(); }
// The scripts ask for keys 1 to 402.
constexpr lua_Number kFirstScriptKey = 1;

// SetSoundVolume(category, volume)
int SetSoundVolume(SimLuaProxy& self, lua_State* L) {
    // Both arguments are read before the service is touched, so a refused volume leaves the
    // category unchanged. The filter methods below keep the same order.
    const char* category = luaL_checkstring(L, 1);
    const float volume = CheckFloat(L, 2);
    Sound(self).SetCategoryVolume(category, volume);
    return 0;
}

// GetSoundVolume(category) -> volume
int GetSoundVolume(SimLuaProxy& self, lua_State* L) {
    const char* category = luaL_checkstring(L, 1);
    float volume = 0.0f;
    // Zero is set again on failure, so the answer does not depend on what the service left in the
    // variable. A category it cannot answer for reads as 0, not as an error.
    if (!Sound(self).GetCategoryVolume(category, volume)) volume = 0.0f;
    lua_pushnumber(L, volume);
    return 1;
}

// SetLowPassFilter(category, cutoff)
int SetLowPassFilter(SimLuaProxy& self, lua_State* L) {
    const char* category = luaL_checkstring(L, 1);
    const float cutoff = CheckFloat(L, 2);
    Sound(self).SetLowPassFilter(category, cutoff);
    return 0;
}

// SetHighPassFilter(category, cutoff)
int SetHighPassFilter(SimLuaProxy& self, lua_State* L) {
    const char* category = luaL_checkstring(L, 1);
    const float cutoff = CheckFloat(L, 2);
    Sound(self).SetHighPassFilter(category, cutoff);
    return 0;
}

// RemapSoundEvent(event, target?)
int RemapSoundEvent(SimLuaProxy& self, lua_State* L) {
    const char* event = luaL_checkstring(L, 1);
    // A missing or nil target becomes null, which asks for the remap to be removed.
    const char* target = luaL_optstring(L, 2, nullptr);
    SoundService& sound = Sound(self);
    // The std::string makes this a comparison of the texts, not of the pointers. ("a", "b") remaps
    // a to b, while ("a") and ("a", "a") both remove the remap of a.
    if (target && std::string(target) != event)
        sound.RemapEvent(event, target);
    else
        sound.RemoveEventRemap(event);
    return 0;
}

// ClearDSP(category)
int ClearDSP(SimLuaProxy& self, lua_State* L) {
    const char* category = luaL_checkstring(L, 1);
    Sound(self).ClearDSP(category);
    return 0;
}

// ClearAllDSP()
int ClearAllDSP(SimLuaProxy& self, lua_State* L) {
    Sound(self).ClearAllDSP();
    return 0;
}

// SetReverbPreset(name)
int SetReverbPreset(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    Sound(self).SetReverbPreset(name);
    return 0;
}

// TurnOffReverb()
int TurnOffReverb(SimLuaProxy& self, lua_State* L) {
    Sound(self).TurnOffReverb();
    return 0;
}

// StopAllSounds()
int StopAllSounds(SimLuaProxy& self, lua_State* L) {
    SoundService& sound = Sound(self);
    sound.StopAllEvents();
    // Does the work of ClearAllDSP too, so a script need not call both.
    sound.ClearAllDSP();
    return 0;
}

// SetListener(x, y, z, forwardX, forwardY, forwardZ, upX, upY, upZ)
int SetListener(SimLuaProxy& self, lua_State* L) {
    // Each vector takes three numbers in a row, starting at arguments 1, 4 and 7. All nine are
    // read before the listener changes, so a bad one cannot leave it half set.
    const Vector3 position = CheckLuaVector3(L, 1);
    const Vector3 forward = CheckLuaVector3(L, 4);
    const Vector3 up = CheckLuaVector3(L, 7);
    Sound(self).SetListener(position, forward, up);
    return 0;
}

// GetMouseButtonState(button) -> bool | nothing
int GetMouseButtonState(SimLuaProxy& self, lua_State* L) {
    // Read as 64 bits and tested before the cast to 32: 4294967297 would otherwise turn into 1.
    const int64_t button = CheckInt64(L, 1);
    // The end value itself is outside the range. An unknown button gives no result, while a known
    // one without an input handler gives false.
    if (button < IInputListener::kFirstMouseButton || button >= IInputListener::kMouseButtonEnd) return 0;
    IInputListener* input = Input(self);
    lua_pushboolean(L, input && input->GetMouseButtonState(static_cast<int32_t>(button)));
    return 1;
}

// GetAnalogControl(control) -> value
int GetAnalogControl(SimLuaProxy& self, lua_State* L) {
    const int control = CheckInt32(L, 1);
    IInputListener* input = Input(self);
    // Without a handler the control reads as 0.
    lua_pushnumber(L, input ? input->GetAnalogControl(control) : 0.0f);
    return 1;
}

// GetDigitalControl(control) -> bool
int GetDigitalControl(SimLuaProxy& self, lua_State* L) {
    const int control = CheckInt32(L, 1);
    IInputListener* input = Input(self);
    lua_pushboolean(L, input && input->GetDigitalControl(control));
    return 1;
}

// IsKeyDown(key) -> bool
int IsKeyDown(SimLuaProxy& self, lua_State* L) {
    // Fractions are cut toward zero: 1.9 asks for key 1, and 0.5 becomes 0, which is below the
    // first key.
    const lua_Number number = std::trunc(luaL_checknumber(L, 1));
    IInputListener* input = Input(self);
    // The range is tested on the Lua number, because casting one that does not fit an int is
    // undefined. NaN fails both comparisons and so answers false.
    const bool inRange = number >= kFirstScriptKey && number <= IInputListener::kLastKey;
    lua_pushboolean(L, inRange && input && input->IsKeyDown(static_cast<int>(number)));
    return 1;
}

// ClearInput()
int ClearInput(SimLuaProxy& self, lua_State* L) {
    if (IInputListener* input = Input(self)) input->ResetState();
    return 0;
}

// GetPosition() -> x, y
int GetPosition(SimLuaProxy& self, lua_State* L) {
    IInputListener* input = Input(self);
    // Without a handler the script still gets two numbers, those of a default Vector2.
    const Vector2 mouse = input ? input->GetPosition() : Vector2();
    lua_pushnumber(L, mouse.x);
    lua_pushnumber(L, mouse.y);
    return 2;
}

// The server neither drops nor replaces any of these names, so each method here also has to work
// on a dedicated server, where there may be no input handler.
const Method kMethods[] = {
    {"SetSoundVolume", &SetSoundVolume},
    {"GetSoundVolume", &GetSoundVolume},
    {"SetLowPassFilter", &SetLowPassFilter},
    {"SetHighPassFilter", &SetHighPassFilter},
    {"RemapSoundEvent", &RemapSoundEvent},
    {"ClearDSP", &ClearDSP},
    {"ClearAllDSP", &ClearAllDSP},
    {"SetReverbPreset", &SetReverbPreset},
    {"TurnOffReverb", &TurnOffReverb},
    {"StopAllSounds", &StopAllSounds},
    {"SetListener", &SetListener},
    {"GetMouseButtonState", &GetMouseButtonState},
    {"GetAnalogControl", &GetAnalogControl},
    {"GetDigitalControl", &GetDigitalControl},
    {"IsKeyDown", &IsKeyDown},
    {"ClearInput", &ClearInput},
    {"GetPosition", &GetPosition},
};

}  // namespace

RurIzeMethods RurIzeSoundMethods() { return kMethods; }
