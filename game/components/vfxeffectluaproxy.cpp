/*
 * Turns script calls on an entity's effect into calls on its component and emitters. Each handler
 * first reads its arguments from the Lua stack, the first being an emitter index except in
 * InitEmitters, and then takes one of two routes. Plain settings go straight to the emitter that
 * GetEmitter finds and are dropped without a message when there is none. Spawning, fast-forwarding
 * and settings given by name go to the component, which applies its own suspension and position
 * rules. The method table ties script names to handlers, and Methods() exposes it for binding.
 */
#include "game/components/vfxeffectluaproxy.h"

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

using Method = LuaBinderMethod<VFXEffectLuaProxy>;

// Every handler reaches the component here, afresh on each call, so none holds on to a component
// between calls.
VFXEffectComponent& Effect(VFXEffectLuaProxy& self) { return *ComponentOf(self); }

// The cast turns a negative index into a very large one, -1 into 4294967295, so a single
// comparison with the count, as in GetSlot, rejects both ends of the range.
uint32_t CheckIndex(lua_State* L) { return static_cast<uint32_t>(CheckInt32(L, 1)); }

// (k, on): a flag of emitter k.
template <auto Setter>
int SetFlag(VFXEffectLuaProxy& self, lua_State* L) {
    // Both arguments are read before the emitter is looked up, because a failed check leaves the
    // function through a Lua error. A wrong type is therefore reported even when k has no emitter.
    const uint32_t k = CheckIndex(L);
    const bool on = luaL_checkboolean(L, 2) != 0;
    // Setter is a member pointer fixed at compile time, so each emitter setter gets its own
    // handler with the plain signature the method table needs.
    if (VFXEmitter* emitter = Effect(self).GetEmitter(k)) (emitter->*Setter)(on);
    return 0;
}

// (k, number): a number setting of emitter k.
template <auto Setter>
int SetNumber(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    const float value = CheckFloat(L, 2);
    // Without an emitter the call does nothing, and the script gets no return value to tell it so.
    if (VFXEmitter* emitter = Effect(self).GetEmitter(k)) (emitter->*Setter)(value);
    return 0;
}

// (k, integer): a count, mode, layer or sort setting of emitter k, truncated.
template <auto Setter>
int SetInteger(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    // Kept as an integer all the way: passing through the float of SetNumber would lose exact
    // whole numbers above 16777216.
    const int32_t value = CheckInt32(L, 2);
    if (VFXEmitter* emitter = Effect(self).GetEmitter(k)) (emitter->*Setter)(value);
    return 0;
}

// InitEmitters(n)
int InitEmitters(VFXEffectLuaProxy& self, lua_State* L) {
    // The count stays signed, so a negative one reaches the component as negative rather than as a
    // huge number.
    Effect(self).InitEmitters(CheckInt32(L, 1));
    return 0;
}

// SetAcceleration(k, x, y, z)
int SetAcceleration(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    // Reads three stack slots, 2 to 4.
    const Vector3 acceleration = CheckVector3(L, 2);
    if (VFXEmitter* emitter = Effect(self).GetEmitter(k)) emitter->SetAcceleration(acceleration);
    return 0;
}

// SetRenderResources(k, textureName, effectName)
int SetRenderResources(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    // Lua owns both strings; the pointers hold while the arguments are on the stack, which covers
    // the call below.
    const char* texture = luaL_checkstring(L, 2);
    const char* effect = luaL_checkstring(L, 3);
    Effect(self).SetRenderResources(k, texture, effect);
    return 0;
}

// SetColourEnvelope(k, envelopeName)
int SetColourEnvelope(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    // Whether k has an emitter is left to the component. The name is still checked first, since
    // C++ evaluates arguments before entering a call.
    Effect(self).SetColourEnvelope(k, luaL_checkstring(L, 2));
    return 0;
}

// SetScaleEnvelope(k, envelopeName)
int SetScaleEnvelope(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    Effect(self).SetScaleEnvelope(k, luaL_checkstring(L, 2));
    return 0;
}

// SetSpawnVectors(k, rx, ry, rz, ux, uy, uz): fixed axes, camera facing off
int SetSpawnVectors(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    // Right takes arguments 2 to 4 and up takes 5 to 7.
    const Vector3 right = CheckVector3(L, 2), up = CheckVector3(L, 5);
    if (VFXEmitter* emitter = Effect(self).GetEmitter(k)) emitter->SetSpawnVectors(right, up);
    return 0;
}

// SetUVFrameSize(k, width, height)
int SetUVFrameSize(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    const float width = CheckFloat(L, 2), height = CheckFloat(L, 3);
    if (VFXEmitter* emitter = Effect(self).GetEmitter(k)) emitter->SetUVFrameSize(Vector2(width, height));
    return 0;
}

// SetIsTrailEmitter(k): takes no flag
int SetIsTrailEmitter(VFXEffectLuaProxy& self, lua_State* L) {
    // A second argument such as false is never read, so it makes no difference to the result.
    if (VFXEmitter* emitter = Effect(self).GetEmitter(CheckIndex(L))) emitter->SetIsTrailEmitter();
    return 0;
}

// GetNumLiveParticles(k) -> count, 0 without emitter
int GetNumLiveParticles(VFXEffectLuaProxy& self, lua_State* L) {
    const VFXEmitter* emitter = Effect(self).GetEmitter(CheckIndex(L));
    // A script cannot tell an index without emitter from an emitter whose particles are all gone:
    // both give 0.
    lua_pushinteger(L, emitter ? emitter->GetNumLiveParticles() : 0);
    return 1;
}

// ClearAllParticles(k)
int ClearAllParticles(VFXEffectLuaProxy& self, lua_State* L) {
    if (VFXEmitter* emitter = Effect(self).GetEmitter(CheckIndex(L))) emitter->ClearAllParticles();
    return 0;
}

// AddParticle(k, lifetime, px, py, pz, vx, vy, vz)
int AddParticle(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    const float lifetime = CheckFloat(L, 2);
    // Position takes arguments 3 to 5 and velocity 6 to 8, so the extra arguments of the longer
    // variants start at 9.
    const Vector3 position = CheckVector3(L, 3), velocity = CheckVector3(L, 6);
    // Goes through the component, not straight to the emitter, because suspension and the
    // conversion of the position are handled there.
    Effect(self).AddParticle(k, lifetime, position, velocity);
    return 0;
}

// AddParticleUV(k, lifetime, px, py, pz, vx, vy, vz, u, v)
int AddParticleUV(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    const float lifetime = CheckFloat(L, 2);
    const Vector3 position = CheckVector3(L, 3), velocity = CheckVector3(L, 6);
    // The offset sits at 9 and 10 here; in the rotating variant those hold angle and spin, and the
    // offset moves to 11 and 12.
    const Vector2 uv(CheckFloat(L, 9), CheckFloat(L, 10));
    Effect(self).AddParticleUV(k, lifetime, position, velocity, uv);
    return 0;
}

// AddRotatingParticle(k, lifetime, px, py, pz, vx, vy, vz, angle, angularVelocity), in degrees
int AddRotatingParticle(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    const float lifetime = CheckFloat(L, 2);
    const Vector3 position = CheckVector3(L, 3), velocity = CheckVector3(L, 6);
    // Both are passed on as the script gave them, with no conversion to radians here.
    const float angle = CheckFloat(L, 9), spin = CheckFloat(L, 10);
    Effect(self).AddRotatingParticle(k, lifetime, position, velocity, angle, spin);
    return 0;
}

// AddRotatingParticleUV(k, lifetime, px, py, pz, vx, vy, vz, angle, angularVelocity, u, v)
int AddRotatingParticleUV(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    const float lifetime = CheckFloat(L, 2);
    const Vector3 position = CheckVector3(L, 3), velocity = CheckVector3(L, 6);
    const float angle = CheckFloat(L, 9), spin = CheckFloat(L, 10);
    const Vector2 uv(CheckFloat(L, 11), CheckFloat(L, 12));
    Effect(self).AddRotatingParticleUV(k, lifetime, position, velocity, angle, spin, uv);
    return 0;
}

// FastForward(k, seconds)
int FastForward(VFXEffectLuaProxy& self, lua_State* L) {
    const uint32_t k = CheckIndex(L);
    const float seconds = CheckFloat(L, 2);
    // The component must take this call, as it re-evaluates the suspension before the emitter
    // advances.
    Effect(self).FastForward(k, seconds);
    return 0;
}

// The strings are the names scripts use, so renaming one breaks its callers. An emitter setter
// with a single bool, float or integer parameter needs only a line here with the matching
// template; other signatures need a handler of their own.
const Method kMethods[] = {
    {"InitEmitters", &InitEmitters},
    {"SetAcceleration", &SetAcceleration},
    {"SetDragCoefficient", &SetNumber<&VFXEmitter::SetDragCoefficient>},
    {"SetAngularAcceleration", &SetNumber<&VFXEmitter::SetAngularAcceleration>},
    {"SetAngularDragCoefficient", &SetNumber<&VFXEmitter::SetAngularDragCoefficient>},
    {"SetRenderResources", &SetRenderResources},
    {"SetFollowEmitter", &SetFlag<&VFXEmitter::SetFollowEmitter>},
    {"SetWorldSpaceEmitter", &SetFlag<&VFXEmitter::SetWorldSpaceEmitter>},
    {"SetRotationStatus", &SetFlag<&VFXEmitter::SetRotationStatus>},
    {"SetRotateOnVelocity", &SetFlag<&VFXEmitter::SetRotateOnVelocity>},
    {"SetGroundPhysics", &SetFlag<&VFXEmitter::SetGroundPhysics>},
    {"SetMaxNumParticles", &SetInteger<&VFXEmitter::SetMaxNumParticles>},
    {"SetMaxLifetime", &SetNumber<&VFXEmitter::SetMaxLifetime>},
    {"SetColourEnvelope", &SetColourEnvelope},
    {"SetScaleEnvelope", &SetScaleEnvelope},
    {"SetSpawnVectors", &SetSpawnVectors},
    {"SetSortOrder", &SetInteger<&VFXEmitter::SetSortOrder>},
    {"SetSortOffset", &SetInteger<&VFXEmitter::SetSortOffset>},
    {"SetLayer", &SetInteger<&VFXEmitter::SetLayer>},
    {"SetBlendMode", &SetInteger<&VFXEmitter::SetBlendMode>},
    {"SetUVFrameSize", &SetUVFrameSize},
    {"SetKillOnEntityDeath", &SetFlag<&VFXEmitter::SetKillOnEntityDeath>},
    {"SetIsTrailEmitter", &SetIsTrailEmitter},
    {"EnableBloomPass", &SetFlag<&VFXEmitter::EnableBloomPass>},
    {"EnableDepthTest", &SetFlag<&VFXEmitter::EnableDepthTest>},
    {"EnableDepthWrite", &SetFlag<&VFXEmitter::EnableDepthWrite>},
    {"GetNumLiveParticles", &GetNumLiveParticles},
    {"ClearAllParticles", &ClearAllParticles},
    {"SetRadius", &SetNumber<&VFXEmitter::SetRadius>},
    {"AddParticle", &AddParticle},
    {"AddParticleUV", &AddParticleUV},
    {"AddRotatingParticle", &AddRotatingParticle},
    {"AddRotatingParticleUV", &AddRotatingParticleUV},
    {"FastForward", &FastForward},
};

}  // namespace

// The table has static storage, so the returned view stays valid, and its length follows the array
// when entries are added.
std::span<const LuaBinderMethod<VFXEffectLuaProxy>> VFXEffectLuaProxy::Methods() { return kMethods; }
