/*
 * Gives scripts access to a PhysicsComponent through a table of Lua methods. A typical binding
 * checks its arguments on the Lua stack, finds the component through P, calls it and returns how
 * many results it pushed. Physics state lives in the component, which also refuses values such as
 * non-finite masses. Collision callback functions stay in a global Lua table instead, and triangle
 * meshes are checked and assembled here before the component takes them over.
 */
#include "game/components/physicsluaproxy.h"

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <vector>

#include "simlib/entityluaproxy.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "systemlib/logger.h"

namespace {

using Method = LuaBinderMethod<PhysicsLuaProxy>;

PhysicsComponent& P(PhysicsLuaProxy& self) { return *ComponentOf(self); }

int PushNumber(lua_State* L, float value) {
    lua_pushnumber(L, value);
    return 1;
}

int PushBoolean(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// A collision bit set as the scripts write it: any whole number, its low 16 bits.
uint16_t CheckBits16(lua_State* L, int index) { return static_cast<uint16_t>(CheckInt64(L, index)); }

// Physics:SetMotorVel(x, y, z), in the entity's own frame
int SetMotorVel(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetMotorVel(CheckVector3(L, 1));
    return 0;
}

int GetMotorVel(PhysicsLuaProxy& self, lua_State* L) { return PushVector3(L, P(self).GetMotorVel()); }

int SetMotorVelOverride(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetMotorVelOverride(CheckVector3(L, 1));
    return 0;
}

int ClearMotorVelOverride(PhysicsLuaProxy& self, lua_State*) {
    P(self).ClearMotorVelOverride();
    return 0;
}

int GetMotorSpeed(PhysicsLuaProxy& self, lua_State* L) { return PushNumber(L, P(self).GetMotorSpeed()); }

// Physics:SetVel(x, y, z), in the world's frame; a motor overrides it
int SetVel(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetVel(CheckVector3(L, 1));
    return 0;
}

int Stop(PhysicsLuaProxy& self, lua_State*) {
    P(self).SetMotorVel(Vector3::Zero);
    P(self).SetVel(Vector3::Zero);
    return 0;
}

int GetVelocity(PhysicsLuaProxy& self, lua_State* L) { return PushVector3(L, P(self).GetVelocity()); }

int SetSphere(PhysicsLuaProxy& self, lua_State* L) {
    // The 0 is stored as the height as well, so GetHeight answers 0 after a sphere is accepted.
    P(self).SetShape(PhysicsComponent::kSphere, CheckFloat(L, 1), 0.0f);
    return 0;
}

int SetCapsule(PhysicsLuaProxy& self, lua_State* L) {
    // Reading into locals fixes the order of the checks; C++ leaves the evaluation order of call
    // arguments open. The height excludes the round caps, so SetCapsule(0.5, 1) stands 2 units
    // tall and SetCylinder(0.5, 1) just 1.
    const float radius = CheckFloat(L, 1), height = CheckFloat(L, 2);
    P(self).SetShape(PhysicsComponent::kCapsule, radius, height);
    return 0;
}

int SetCylinder(PhysicsLuaProxy& self, lua_State* L) {
    const float radius = CheckFloat(L, 1), height = CheckFloat(L, 2);
    P(self).SetShape(PhysicsComponent::kCylinder, radius, height);
    return 0;
}

int GetRadius(PhysicsLuaProxy& self, lua_State* L) { return PushNumber(L, P(self).GetRadius()); }
int GetHeight(PhysicsLuaProxy& self, lua_State* L) { return PushNumber(L, P(self).GetHeight()); }
// Answers the stored mass, even while SetTempMass0 gives the body a mass of 0.
int GetMass(PhysicsLuaProxy& self, lua_State* L) { return PushNumber(L, P(self).GetMass()); }

int SetMass(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetMass(CheckFloat(L, 1));
    return 0;
}

int SetTempMass0(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetTempMass0(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// Physics:SetCollides(value): only the boolean true collides
int SetCollides(PhysicsLuaProxy& self, lua_State* L) {
    // The last argument decides, not the first. A number or a missing value counts as false:
    // SetCollides(1) turns collision off, although Lua itself treats 1 as true.
    const int top = lua_gettop(L);
    P(self).SetCollides(top > 0 && lua_isboolean(L, top) && lua_toboolean(L, top));
    return 0;
}

// Constant answers behind GeoProbe, IsPassable and CheckGridOffset: arguments and component are
// ignored.
int AnswerFalse(PhysicsLuaProxy&, lua_State* L) { return PushBoolean(L, false); }
int AnswerTrue(PhysicsLuaProxy&, lua_State* L) { return PushBoolean(L, true); }

int Teleport(PhysicsLuaProxy& self, lua_State* L) {
    P(self).Teleport(CheckVector3(L, 1));
    P(self).ClearTransformationHistory();
    return 0;
}

int TeleportRespectingInterpolation(PhysicsLuaProxy& self, lua_State* L) {
    P(self).TeleportRespectingInterpolation(CheckVector3(L, 1));
    return 0;
}

int TeleportOffset(PhysicsLuaProxy& self, lua_State* L) {
    P(self).TeleportOffset(CheckVector3(L, 1));
    return 0;
}

int SetActive(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetActive(luaL_checkboolean(L, 1) != 0);
    return 0;
}

int IsActive(PhysicsLuaProxy& self, lua_State* L) { return PushBoolean(L, P(self).IsActive()); }

int SetDontRemoveOnSleep(PhysicsLuaProxy& self, lua_State* L) {
    // Holds the body in the world through the entity's sleep; being inactive or having a parent
    // still keeps it out.
    P(self).SetKeepInWorldAsleep(luaL_checkboolean(L, 1) != 0);
    return 0;
}

int GetCollisionMask(PhysicsLuaProxy& self, lua_State* L) {
    // Scripts see a signed value: with the top bit set, 0x8000 reads as -32768, and CheckBits16
    // turns that back into the same bits.
    return PushNumber(L, static_cast<int16_t>(P(self).GetCollisionMask()));
}

// Physics:SetCollisionMask(group, ...): the union of the groups, 0 for none
int SetCollisionMask(PhysicsLuaProxy& self, lua_State* L) {
    // The union is complete before the component is touched, so the body is reinserted at most
    // once. Groups 1, 4 and 8 give 13, and repeats change nothing.
    uint16_t mask = 0;
    for (int i = 1, n = lua_gettop(L); i <= n; ++i) mask |= CheckBits16(L, i);
    P(self).SetCollisionMask(mask);
    return 0;
}

int SetLocalCollisionMask(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetLocalCollisionMask(CheckBits16(L, 1));
    return 0;
}

int ClearLocalCollisionMask(PhysicsLuaProxy& self, lua_State*) {
    // All bits set is neutral in the AND with the shared mask.
    P(self).SetLocalCollisionMask(0xFFFF);
    return 0;
}

int GetCollisionGroup(PhysicsLuaProxy& self, lua_State* L) {
    return PushNumber(L, static_cast<int16_t>(P(self).GetCollisionGroup()));
}

int SetCollisionGroup(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetCollisionGroup(CheckBits16(L, 1));
    return 0;
}

int CollidesWith(PhysicsLuaProxy& self, lua_State* L) {
    // Adds to the present mask: 5 with group 2 becomes 7. Unlike SetCollisionMask, it reads just
    // the first argument.
    P(self).SetCollisionMask(P(self).GetCollisionMask() | CheckBits16(L, 1));
    return 0;
}

int ClearCollidesWith(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetCollisionMask(P(self).GetCollisionMask() & ~CheckBits16(L, 1));
    return 0;
}

int ClearCollisionMask(PhysicsLuaProxy& self, lua_State*) {
    P(self).SetCollisionMask(0);
    return 0;
}

int SetFriction(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetFriction(CheckFloat(L, 1));
    return 0;
}

int SetRestitution(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetRestitution(CheckFloat(L, 1));
    return 0;
}

int SetDamping(PhysicsLuaProxy& self, lua_State* L) {
    P(self).SetDamping(CheckFloat(L, 1));
    return 0;
}

// Physics:SetCollisionCallback(f): contacts of the body reach the scripts' handler, which finds
// f in PhysicsCollisionCallbacks[guid]; nil turns the reports off.
int SetCollisionCallback(PhysicsLuaProxy& self, lua_State* L) {
    const bool given = lua_gettop(L) >= 1;
    // A missing argument is LUA_TNONE, not nil, so a call without arguments turns the reports on
    // and stores nil as the function.
    const bool on = lua_type(L, 1) != LUA_TNIL;
    P(self).SetCollisionCallbackEnabled(on);
    lua_getglobal(L, "PhysicsCollisionCallbacks");
    lua_pushnumber(L, self.GetGUID());
    // Without the given test, index 1 would be the value just pushed by lua_getglobal when the
    // script passed nothing.
    if (on && given)
        lua_pushvalue(L, 1);
    else
        lua_pushnil(L);
    // Takes key and value off the stack; the table left below them is no result, as the binding
    // returns 0.
    lua_settable(L, -3);
    return 0;
}

// Physics:SetTriangleMesh({x1, y1, z1, x2, y2, z2, x3, y3, z3, ...}): nine numbers a triangle.
// The whole table is checked before the mesh is built, so a bad value leaves nothing behind.
int SetTriangleMesh(PhysicsLuaProxy& self, lua_State* L) {
    // The last argument is taken, and index 1 stands in when there is none. The index is absolute,
    // because the loop below moves the top of the stack.
    const int table = lua_gettop(L) > 0 ? lua_gettop(L) : 1;
    luaL_checktype(L, table, LUA_TTABLE);
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        // The test is strict where lua_isnumber would accept the string "5". No C++ object with a
        // destructor exists yet, which matters since luaL_error may jump past destructors.
        if (lua_type(L, -1) != LUA_TNUMBER)
            return luaL_error(L, "SetTriangleMesh: number expected, got %s", luaL_typename(L, -1));
        ++count;
        lua_pop(L, 1);
    }
    // 18 values make two triangles, 10 are refused; an empty table passes with 0 and is caught
    // below.
    if (count % 9 != 0) return luaL_error(L, "SetTriangleMesh: %d values are no whole triangles", count);
    const std::vector<float> values = TableValuesAsFloats(L, table);
    // Tested after the conversion, since a finite Lua number such as 1e300 does not fit a float.
    for (float value : values) {
        // Bullet's bounding volumes assert on a corner that is no number.
        if (!std::isfinite(value)) {
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Physics] SetTriangleMesh refused a corner that is no number");
            return 0;
        }
    }
    if (values.empty()) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Physics] SetTriangleMesh refused a mesh without triangles");
        return 0;
    }
    auto mesh = std::make_unique<btTriangleMesh>(true, true);
    float radius = 0.0f;
    for (size_t i = 0; i < values.size(); i += 9) {
        btVector3 corners[3];
        for (int c = 0; c < 3; ++c) {
            const float* v = &values[i + c * 3];
            corners[c] = btVector3(v[0], v[1], v[2]);
            // The radius is the largest horizontal distance from the Y axis; height is ignored. A
            // corner at (3, 10, 4) gives 5.
            radius = std::max(radius, std::sqrt(v[0] * v[0] + v[2] * v[2]));
        }
        mesh->addTriangle(corners[0], corners[1], corners[2], false);
    }
    P(self).SetTriangleMeshShape(PhysicsComponent::kTriangleMesh, std::move(mesh), radius);
    return 0;
}

int ClearTransformationHistory(PhysicsLuaProxy& self, lua_State*) {
    P(self).ClearTransformationHistory();
    return 0;
}

// Physics:ConstrainTo(entity or nil): holds the other entity's body at this body's origin
int ConstrainTo(PhysicsLuaProxy& self, lua_State* L) {
    if (lua_isnil(L, 1)) {
        P(self).ConstrainTo(nullptr);
        return 0;
    }
    EntityLuaProxy* other = LuaBinder<EntityLuaProxy>::Check(L, 1);
    if (!other) return luaL_error(L, "Bad argument supplied.");
    // An invalid proxy changes nothing, so an existing constraint stays.
    if (!other->IsValid()) return 0;
    // An entity without a Physics component passes null, which removes the constraint.
    P(self).ConstrainTo(other->GetEntity()->GetComponent<PhysicsComponent>());
    return 0;
}

int DisableSleepDeactivation(PhysicsLuaProxy& self, lua_State*) {
    P(self).DisableSleepDeactivation();
    return 0;
}

// The strings are what scripts call, so renaming one breaks them, while the C++ names are free to
// change.
const Method kMethods[] = {
    {"SetMotorVel", &SetMotorVel},
    {"GetMotorVel", &GetMotorVel},
    {"SetMotorVelOverride", &SetMotorVelOverride},
    {"ClearMotorVelOverride", &ClearMotorVelOverride},
    {"GetMotorSpeed", &GetMotorSpeed},
    {"SetVel", &SetVel},
    {"Stop", &Stop},
    {"GetVelocity", &GetVelocity},
    {"SetSphere", &SetSphere},
    {"SetCapsule", &SetCapsule},
    {"SetCylinder", &SetCylinder},
    {"GetRadius", &GetRadius},
    {"GetHeight", &GetHeight},
    {"GetMass", &GetMass},
    {"SetMass", &SetMass},
    {"SetTempMass0", &SetTempMass0},
    {"SetCollides", &SetCollides},
    {"GeoProbe", &AnswerFalse},
    {"Teleport", &Teleport},
    {"TeleportRespectingInterpolation", &TeleportRespectingInterpolation},
    {"TeleportOffset", &TeleportOffset},
    {"SetActive", &SetActive},
    {"IsActive", &IsActive},
    {"SetDontRemoveOnSleep", &SetDontRemoveOnSleep},
    {"IsPassable", &AnswerTrue},
    {"CheckGridOffset", &AnswerTrue},
    {"GetCollisionMask", &GetCollisionMask},
    {"SetCollisionMask", &SetCollisionMask},
    {"SetLocalCollisionMask", &SetLocalCollisionMask},
    {"ClearLocalCollisionMask", &ClearLocalCollisionMask},
    {"GetCollisionGroup", &GetCollisionGroup},
    {"SetCollisionGroup", &SetCollisionGroup},
    {"CollidesWith", &CollidesWith},
    {"ClearCollidesWith", &ClearCollidesWith},
    {"ClearCollisionMask", &ClearCollisionMask},
    {"SetFriction", &SetFriction},
    {"SetRestitution", &SetRestitution},
    {"SetDamping", &SetDamping},
    {"SetCollisionCallback", &SetCollisionCallback},
    {"SetTriangleMesh", &SetTriangleMesh},
    {"ClearTransformationHistory", &ClearTransformationHistory},
    {"ConstrainTo", &ConstrainTo},
    {"TEMPHACK_DisableSleepDeactivation", &DisableSleepDeactivation},
};
// Adding or dropping an entry has to change this count too, or the build stops.
static_assert(std::size(kMethods) == 43);

}  // namespace

// The span views the static array without copying it, so it stays valid for the whole run.
std::span<const LuaBinderMethod<PhysicsLuaProxy>> PhysicsLuaProxy::Methods() { return kMethods; }
