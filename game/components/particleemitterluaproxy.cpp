/*
 * Binds script calls to an entity's particle emitter. Each binding reads its arguments by stack
 * position, converts them and forwards to the component, which does the real work; nothing is
 * stored here. Arguments are read before the emitter is changed, so a script error in one leaves
 * the emitter as it was. Vectors are passed as three separate numbers, which sets the positions of
 * all later arguments.
 */
#include "game/components/particleemitterluaproxy.h"

#include <string>

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

namespace {

using Method = LuaBinderMethod<ParticleEmitterLuaProxy>;

// The pointer is dereferenced untested, so a binding may run only for a proxy whose component
// exists.
ParticleEmitterComponent& Emitter(ParticleEmitterLuaProxy& self) { return *ComponentOf(self); }

// SetAcceleration(x, y, z)
int SetAcceleration(ParticleEmitterLuaProxy& self, lua_State* L) {
    // CheckVector3 takes the index of the first of three numbers, here arguments 1 to 3.
    Emitter(self).SetAcceleration(CheckVector3(L, 1));
    return 0;
}

// SetDragCoefficient(d), clamped to 0..1
int SetDragCoefficient(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).SetDragCoefficient(CheckFloat(L, 1));
    return 0;
}

// AddParticle(lifetime, px, py, pz, vx, vy, vz), the position relative to the entity
int AddParticle(ParticleEmitterLuaProxy& self, lua_State* L) {
    const float lifetime = CheckFloat(L, 1);
    // The position is arguments 2 to 4 and the velocity 5 to 7; a new argument in front would
    // shift both indices.
    const Vector3 position = CheckVector3(L, 2), velocity = CheckVector3(L, 5);
    // The position is passed on as given; the component adds the entity's world position, so don't
    // add it here as well.
    Emitter(self).AddParticle(lifetime, position, velocity);
    return 0;
}

// AddParticleUV(lifetime, px, py, pz, vx, vy, vz, u, v)
int AddParticleUV(ParticleEmitterLuaProxy& self, lua_State* L) {
    const float lifetime = CheckFloat(L, 1);
    const Vector3 position = CheckVector3(L, 2), velocity = CheckVector3(L, 5);
    // C++ leaves the order of these two reads open. That is harmless, as each names its own index;
    // at most it decides which bad argument is reported first.
    const Vector2 uv(CheckFloat(L, 8), CheckFloat(L, 9));
    Emitter(self).AddParticleUV(lifetime, position, velocity, uv);
    return 0;
}

// AddRotatingParticle(lifetime, px, py, pz, vx, vy, vz, angle, angularVelocity), in degrees
int AddRotatingParticle(ParticleEmitterLuaProxy& self, lua_State* L) {
    const float lifetime = CheckFloat(L, 1);
    const Vector3 position = CheckVector3(L, 2), velocity = CheckVector3(L, 5);
    // Angle and spin follow the velocity, at 8 and 9, where AddParticleUV has its u and v.
    const float angle = CheckFloat(L, 8), spin = CheckFloat(L, 9);
    Emitter(self).AddRotatingParticle(lifetime, position, velocity, angle, spin);
    return 0;
}

// AddRotatingParticleUV(lifetime, px, py, pz, vx, vy, vz, angle, angularVelocity, u, v)
int AddRotatingParticleUV(ParticleEmitterLuaProxy& self, lua_State* L) {
    const float lifetime = CheckFloat(L, 1);
    const Vector3 position = CheckVector3(L, 2), velocity = CheckVector3(L, 5);
    const float angle = CheckFloat(L, 8), spin = CheckFloat(L, 9);
    // Here u and v move to 10 and 11, because the rotation takes 8 and 9. A script changing over
    // from AddParticleUV must insert the two rotation values before them.
    const Vector2 uv(CheckFloat(L, 10), CheckFloat(L, 11));
    Emitter(self).AddRotatingParticleUV(lifetime, position, velocity, angle, spin, uv);
    return 0;
}

// SetRenderResources(textureName, effectName)
int SetRenderResources(ParticleEmitterLuaProxy& self, lua_State* L) {
    // Lua owns both strings. The pointers hold while the arguments stay on the stack, which covers
    // this call but no longer; code that needs the text later must copy it.
    const char* texture = luaL_checkstring(L, 1);
    const char* effect = luaL_checkstring(L, 2);
    Emitter(self).SetRenderResources(texture, effect);
    return 0;
}

// SetRotationStatus(on)
int SetRotationStatus(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).SetRotationStatus(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// SetMaxNumParticles(n), truncated; live particles vanish
int SetMaxNumParticles(ParticleEmitterLuaProxy& self, lua_State* L) {
    // The truncation happens in the argument check, so 10.9 asks for 10 particles.
    Emitter(self).SetMaxNumParticles(CheckInt32(L, 1));
    return 0;
}

// SetMaxLifetime(seconds)
int SetMaxLifetime(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).SetMaxLifetime(CheckFloat(L, 1));
    return 0;
}

// SetColourEnvelope(envelopeName)
int SetColourEnvelope(ParticleEmitterLuaProxy& self, lua_State* L) {
    // Passes just a name; the component looks up the envelope registry through its entity's
    // simulation.
    Emitter(self).SetColourEnvelope(luaL_checkstring(L, 1));
    return 0;
}

// SetScaleEnvelope(envelopeName)
int SetScaleEnvelope(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).SetScaleEnvelope(luaL_checkstring(L, 1));
    return 0;
}

// SetSpawnVectors(rx, ry, rz, ux, uy, uz): fixed axes, camera facing off
int SetSpawnVectors(ParticleEmitterLuaProxy& self, lua_State* L) {
    // Six plain numbers: the right axis is arguments 1 to 3, the up axis 4 to 6.
    const Vector3 right = CheckVector3(L, 1), up = CheckVector3(L, 4);
    Emitter(self).SetSpawnVectors(right, up);
    return 0;
}

// SetSortOrder(n), clamped to -3..3
int SetSortOrder(ParticleEmitterLuaProxy& self, lua_State* L) {
    // The number is forwarded as it came; the limit in the comment above is not applied in this
    // binding.
    Emitter(self).SetSortOrder(CheckInt32(L, 1));
    return 0;
}

// SetBlendMode(mode)
int SetBlendMode(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).SetBlendMode(CheckInt32(L, 1));
    return 0;
}

// SetUVFrameSize(width, height)
int SetUVFrameSize(ParticleEmitterLuaProxy& self, lua_State* L) {
    const float width = CheckFloat(L, 1), height = CheckFloat(L, 2);
    // Both sizes are checked before the call, so a missing height doesn't leave a new width
    // behind.
    Emitter(self).SetUVFrameSize(Vector2(width, height));
    return 0;
}

// EnableBloomPass(on)
int EnableBloomPass(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).EnableBloomPass(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// EnableDepthTest(on)
int EnableDepthTest(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).EnableDepthTest(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// GetNumLiveParticles() -> count
int GetNumLiveParticles(ParticleEmitterLuaProxy& self, lua_State* L) {
    lua_pushinteger(L, Emitter(self).GetNumLiveParticles());
    return 1;
}

// ClearAllParticles()
int ClearAllParticles(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).ClearAllParticles();
    return 0;
}

// SetRadius(r): half-size of the culling box
int SetRadius(ParticleEmitterLuaProxy& self, lua_State* L) {
    Emitter(self).SetRadius(CheckFloat(L, 1));
    return 0;
}

// FastForward(seconds): one step of that length, nothing while the entity sleeps
int FastForward(ParticleEmitterLuaProxy& self, lua_State* L) {
    // Uses the same Update as the regular tick, which is where the sleep test sits. The step comes
    // on top of the ticks and is not split up: FastForward(2) makes one update with dt 2, not many
    // small ones.
    Emitter(self).Update(CheckFloat(L, 1));
    return 0;
}

// SetLayer(layer)
int SetLayer(ParticleEmitterLuaProxy& self, lua_State* L) {
    // The component both remembers the layer and passes it to its node, so scripts may call this
    // at any time after attaching.
    Emitter(self).SetLayer(CheckInt32(L, 1));
    return 0;
}

// Pairs each script name with its function. A binding missing here compiles but can't be reached
// from scripts, and renaming an entry breaks the scripts that use it.
const Method kMethods[] = {
    {"SetAcceleration", &SetAcceleration},
    {"SetDragCoefficient", &SetDragCoefficient},
    {"AddParticle", &AddParticle},
    {"AddParticleUV", &AddParticleUV},
    {"AddRotatingParticle", &AddRotatingParticle},
    {"AddRotatingParticleUV", &AddRotatingParticleUV},
    {"SetRenderResources", &SetRenderResources},
    {"SetRotationStatus", &SetRotationStatus},
    {"SetMaxNumParticles", &SetMaxNumParticles},
    {"SetMaxLifetime", &SetMaxLifetime},
    {"SetColourEnvelope", &SetColourEnvelope},
    {"SetScaleEnvelope", &SetScaleEnvelope},
    {"SetSpawnVectors", &SetSpawnVectors},
    {"SetSortOrder", &SetSortOrder},
    {"SetBlendMode", &SetBlendMode},
    {"SetUVFrameSize", &SetUVFrameSize},
    {"EnableBloomPass", &EnableBloomPass},
    {"EnableDepthTest", &EnableDepthTest},
    {"GetNumLiveParticles", &GetNumLiveParticles},
    {"ClearAllParticles", &ClearAllParticles},
    {"SetRadius", &SetRadius},
    {"FastForward", &FastForward},
    {"SetLayer", &SetLayer},
};

}  // namespace

// The span only refers to the table, which has static storage and so outlives every user of the
// span.
std::span<const LuaBinderMethod<ParticleEmitterLuaProxy>> ParticleEmitterLuaProxy::Methods() { return kMethods; }
