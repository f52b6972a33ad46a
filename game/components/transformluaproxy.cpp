/*
 * Exposes a transform to Lua scripts through small static functions, one per script method name. A
 * call arrives as the proxy and the Lua state: the function finds the component behind the proxy,
 * reads its arguments from stack index 1 up, calls the component and returns how many results it
 * pushed. No state is kept here, so what a script changes lives in the component. The table at the
 * end ties script names to functions, and Methods() hands that table to the binder.
 */
#include "game/components/transformluaproxy.h"

#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

using Method = LuaBinderMethod<TransformLuaProxy>;

TransformComponent& T(TransformLuaProxy& self) { return *ComponentOf(self); }

// Lua raises an error here for a value that is not a number or a numeric string, and control does
// not come back to the caller.
float Number(lua_State* L, int index) { return static_cast<float>(luaL_checknumber(L, index)); }

// Three numbers, read from the last to the first.
Vector3 Triple(lua_State* L) {
    // All three are read before the caller passes them on, so a bad argument leaves the transform
    // as it was. With several bad ones the error names the last: SetPosition("a", 0) complains
    // about argument 3, not 1.
    const float z = Number(L, 3);
    const float y = Number(L, 2);
    const float x = Number(L, 1);
    return {x, y, z};
}

int PushTriple(lua_State* L, const Vector3& v) {
    // Results reach the script in push order, so x has to go first; the returned 3 must match the
    // number of pushes.
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
    return 3;
}

// Transform:SetPosition(x, y, z)
int SetPosition(TransformLuaProxy& self, lua_State* L) {
    // Goes through TeleportTo because the component's own SetPosition would bypass the entity's
    // Physics component.
    T(self).TeleportTo(Triple(L));
    return 0;
}

// Transform:OffsetPosition(dx, dy, dz)
int OffsetPosition(TransformLuaProxy& self, lua_State* L) {
    T(self).TeleportOffset(Triple(L));
    return 0;
}

// Transform:GetWorldPosition() -> x, y, z
int GetWorldPosition(TransformLuaProxy& self, lua_State* L) { return PushTriple(L, T(self).GetWorldPosition()); }

// Transform:GetLocalPosition() -> x, y, z
int GetLocalPosition(TransformLuaProxy& self, lua_State* L) { return PushTriple(L, T(self).GetLocalPosition()); }

// Transform:GetPredictionPosition() -> x, y, z, or nothing without a pending prediction
int GetPredictionPosition(TransformLuaProxy& self, lua_State* L) {
    // Returning 0 gives the script no values, so `local x = ...` yields nil there, which tells "no
    // prediction" apart from a position of 0, 0, 0.
    if (!T(self).HasPendingPrediction()) return 0;
    return PushTriple(L, T(self).GetPredictionPosition());
}

// Transform:UpdateTransform()
int UpdateTransform(TransformLuaProxy& self, lua_State* L) {
    T(self).UpdateTransform();
    return 0;
}

// Transform:GetRotation() -> degrees
int GetRotation(TransformLuaProxy& self, lua_State* L) {
    // The component holds radians in a float and divides on the way out, so a script should
    // compare the result with a small margin, not for equality.
    lua_pushnumber(L, T(self).GetRotationDegrees());
    return 1;
}

// Transform:SetRotation(degrees): riders turn and move with it
int SetRotation(TransformLuaProxy& self, lua_State* L) {
    T(self).SetRotation(Number(L, 1), true, true);
    return 0;
}

// Transform:LoadRotation(degrees): riders turn in place
int LoadRotation(TransformLuaProxy& self, lua_State* L) {
    T(self).SetRotation(Number(L, 1), false, true);
    return 0;
}

// Transform:GetScale() -> x, y, z
int GetScale(TransformLuaProxy& self, lua_State* L) { return PushTriple(L, T(self).GetScale()); }

// Transform:SetScale(x, y, z)
int SetScale(TransformLuaProxy& self, lua_State* L) {
    T(self).SetScale(Triple(L));
    return 0;
}

// Transform:GetFacing() -> 0..7
int GetFacing(TransformLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, T(self).GetFacing());
    return 1;
}

// Transform:GetFacingRotation() -> whole degrees
int GetFacingRotation(TransformLuaProxy& self, lua_State* L) {
    lua_pushinteger(L, T(self).GetFacingRotation());
    return 1;
}

// Transform:Set<Model>Faced() and Transform:SetPredicted<Model>Faced()
template <int32_t Model, bool Predicted>
int SetFacingModel(TransformLuaProxy& self, lua_State* L) {
    // Both values are template arguments, so every variant is a separate function with the
    // signature the table needs and reads nothing from the Lua stack.
    T(self).SetFacingModel(Model, Predicted);
    return 0;
}

// Transform:SetFromProxy(guid): copies the placement of the entity with that GUID
int SetFromProxy(TransformLuaProxy& self, lua_State* L) {
    const uint32_t guid = CheckBits32(L, 1);
    Entity* entity = T(self).GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
    // A missing link anywhere in this chain carries on as null, so an unknown GUID, or an entity
    // without a Transform, makes the call do nothing and raises no error.
    Entity* other = manager ? manager->GetEntityByGUID(guid) : nullptr;
    auto* transform = other ? other->GetComponent<TransformComponent>() : nullptr;
    // The entity's own GUID leads back to this same component, and copying it onto itself is
    // skipped.
    if (transform && transform != &T(self)) T(self).SetFromProxy(*transform);
    return 0;
}

// Transform:SetIsOnPlatform(onPlatform)
int SetIsOnPlatform(TransformLuaProxy& self, lua_State* L) {
    // The component picks its tolerances from this flag whenever they are asked for: 9 instead of
    // 1, and 0.1 instead of 0.01 for matching.
    T(self).SetIsOnPlatform(luaL_checkboolean(L, 1) != 0);
    return 0;
}

// Transform:SetInterpolateRotation([interpolate = true])
int SetInterpolateRotation(TransformLuaProxy& self, lua_State* L) {
    // The last argument is the default, so a call without arguments turns interpolation on.
    T(self).SetInterpolateRotation(luaL_optboolean(L, 1, 1) != 0);
    return 0;
}

// Transform:GetHistoryData() -> world x, z, local x, y, z, scale x, y, z, facing rotation
int GetHistoryData(TransformLuaProxy& self, lua_State* L) { return T(self).GetHistoryData(L); }

using TC = TransformComponent;
// The string is the name scripts use, so renaming one breaks its callers.
// ClearPredictedFacingModel has no function of its own: it sets the predicted model to -1, the
// value a new component starts with.
const Method kMethods[] = {
    {"SetPosition", &SetPosition},
    {"OffsetPosition", &OffsetPosition},
    {"GetWorldPosition", &GetWorldPosition},
    {"GetLocalPosition", &GetLocalPosition},
    {"GetPredictionPosition", &GetPredictionPosition},
    {"UpdateTransform", &UpdateTransform},
    {"GetRotation", &GetRotation},
    {"SetRotation", &SetRotation},
    {"LoadRotation", &LoadRotation},
    {"GetScale", &GetScale},
    {"SetScale", &SetScale},
    {"GetFacing", &GetFacing},
    {"GetFacingRotation", &GetFacingRotation},
    {"SetNoFaced", &SetFacingModel<TC::kNoFaced, false>},
    {"SetTwoFaced", &SetFacingModel<TC::kTwoFaced, false>},
    {"SetFourFaced", &SetFacingModel<TC::kFourFaced, false>},
    {"SetSixFaced", &SetFacingModel<TC::kSixFaced, false>},
    {"SetEightFaced", &SetFacingModel<TC::kEightFaced, false>},
    {"SetPredictedNoFaced", &SetFacingModel<TC::kNoFaced, true>},
    {"SetPredictedTwoFaced", &SetFacingModel<TC::kTwoFaced, true>},
    {"SetPredictedFourFaced", &SetFacingModel<TC::kFourFaced, true>},
    {"SetPredictedSixFaced", &SetFacingModel<TC::kSixFaced, true>},
    {"SetPredictedEightFaced", &SetFacingModel<TC::kEightFaced, true>},
    {"ClearPredictedFacingModel", &SetFacingModel<-1, true>},
    {"SetFromProxy", &SetFromProxy},
    {"SetIsOnPlatform", &SetIsOnPlatform},
    {"SetInterpolateRotation", &SetInterpolateRotation},
    {"GetHistoryData", &GetHistoryData},
};

}  // namespace

// The span only points at the table, which stays valid because the array has static storage. Its
// length comes from the array type, so a new row needs no count changed.
std::span<const LuaBinderMethod<TransformLuaProxy>> TransformLuaProxy::Methods() { return kMethods; }
