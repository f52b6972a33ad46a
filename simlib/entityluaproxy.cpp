/*
 * Binds entity methods to Lua and decides whether a script handle still has its entity. kMethods
 * maps script names to free functions that take the handle and the Lua state, read their arguments
 * from index 1 and return how many values they pushed. They reach the entity through E, which
 * dereferences without a test, so IsValid must have returned true on the handle just before. When
 * the pool's free count differs from the stored one, Recheck searches the manager's two lists by
 * GUID. Entities go back to Lua as script tables out of Ents, not as handles.
 */
#include "simlib/entityluaproxy.h"

#include <algorithm>
#include <vector>

#include "mathlib/aabb.h"
#include "mathlib/frustum.h"
#include "mathlib/matrix.h"
#include "simlib/camera.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"
#include "util/hashedstring.h"
#include "util/stringbuilder.h"

// --- Shared handle helpers ---

uint32_t GetDestructionEpoch(const Simulation* sim) {
    // A null simulation, or one without a manager, reads as epoch 0, so the constructor can call
    // this for a null entity too.
    const cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
    // Entities leave through their pool and nowhere else, so its count of frees is the epoch.
    return manager ? manager->GetEntityPool().GetNumFrees() : 0;
}

namespace {
// Binary search, so the list must be sorted by rising GUID. lower_bound stops at the first GUID
// that is not smaller, hence the equality test: in a list of 3, 7, 9 a search for 8 lands on 9 and
// yields null.
Entity* FindInList(const std::vector<Entity*>& list, uint32_t guid) {
    auto it = std::lower_bound(list.begin(), list.end(), guid,
                               [](const Entity* entity, uint32_t key) { return entity->GetGUID() < key; });
    return it != list.end() && (*it)->GetGUID() == guid ? *it : nullptr;
}
}  // namespace

// Unlike cEntityManager::GetEntityByGUID this ignores mRemoved, so an entity stays live for its
// handles until it has left the main list.
Entity* FindLiveEntity(const Simulation* sim, uint32_t guid) {
    const cEntityManager* manager = sim ? sim->GetEntityManager() : nullptr;
    if (!manager) return nullptr;
    // Both lists hold only entities whose storage is still theirs: the flush takes a dying
    // entity out of the main list before its pool slot is freed.
    if (Entity* entity = FindInList(manager->GetEntities(), guid)) return entity;
    return FindInList(manager->GetPendingEntities(), guid);
}

// Leaves exactly one value on the stack on both paths; callers count on that when they return 1 to
// Lua.
void PushScriptEntity(lua_State* L, uint32_t guid) {
    LuaGetGlobalRaw(L, "Ents");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    lua_pushnumber(L, guid);
    lua_gettable(L, -2);
    // Takes Ents out from beneath the result, so that only the result stays on the stack.
    lua_remove(L, -2);
}

int PushScriptEntity(lua_State* L, const Entity* entity) {
    if (entity)
        PushScriptEntity(L, entity->GetGUID());
    else
        lua_pushnil(L);
    return 1;
}

// --- The handle ---

EntityLuaProxy::EntityLuaProxy(Entity* entity)
    : mEntity(entity),
      mSim(entity ? entity->GetSimulation() : nullptr),
      mGUID(entity ? entity->GetGUID() : Entity::INVALID),
      mGeneration(GetDestructionEpoch(mSim)) {}

// Without a simulation there is nothing to search, and the handle counts as valid as long as it
// has an entity. Otherwise a changed epoch costs one lookup: with mGeneration 5 and an epoch of 7,
// an entity that is found again keeps its pointer and mGeneration becomes 7, so the next IsValid
// returns from its inline test.
bool EntityLuaProxy::Recheck() {
    if (!mEntity || !mSim) return mEntity != nullptr;
    const uint32_t epoch = GetDestructionEpoch(mSim);
    // A missing manager also gives epoch 0, which could equal a stored 0. The second test forces
    // the lookup in that case; it finds nothing and the handle goes stale.
    if (epoch != mGeneration || !mSim->GetEntityManager()) {
        // mEntity is only compared here, never dereferenced, because its storage may already be
        // freed or belong to another entity.
        if (FindLiveEntity(mSim, mGUID) != mEntity) mEntity = nullptr;
        mGeneration = epoch;
    }
    return mEntity != nullptr;
}

// --- Methods (each runs on a handle the dispatcher found valid) ---

namespace {

using Method = LuaBinderMethod<EntityLuaProxy>;
constexpr LuaStaleResult kNil = LuaStaleResult::kNil;
constexpr LuaStaleResult kFalse = LuaStaleResult::kFalse;

// Precondition: the handle was found valid and nothing has been flushed since; a stale handle
// holds null here.
Entity& E(EntityLuaProxy& self) { return *self.GetEntity(); }

// The last argument as text (SetName(a, b) names the entity b).
const char* LastString(lua_State* L) { return luaL_checkstring(L, std::max(1, lua_gettop(L))); }

// The handle named by an argument that may be nil: null for nil, the entity of a valid handle,
// and stale = true for a handle whose entity is gone.
Entity* OptionalEntityArgument(lua_State* L, int index, bool& stale) {
    stale = false;
    // Null has two meanings for the caller, so it must look at stale before it acts on the result.
    if (lua_isnoneornil(L, index)) return nullptr;
    EntityLuaProxy* other = LuaBinder<EntityLuaProxy>::Check(L, index);
    if (!other->IsValid()) {
        stale = true;
        return nullptr;
    }
    return other->GetEntity();
}

// Divides by w to get from homogeneous to plain coordinates: (2, 4, 6, 2) is pushed as 1, 2, 3.
int PushPoint(lua_State* L, const Vector4& p) {
    lua_pushnumber(L, p.x / p.w);
    lua_pushnumber(L, p.y / p.w);
    lua_pushnumber(L, p.z / p.w);
    return 3;
}

// A w of 1 makes the matrix's translation apply to the point. A missing or non-numeric argument
// raises a Lua error and does not return.
Vector4 ReadPoint(lua_State* L) {
    return Vector4{static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2)),
                   static_cast<float>(luaL_checknumber(L, 3)), 1.0f};
}

// GetGUID() -> guid
int GetGUID(EntityLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, E(self).GetGUID());
    return 1;
}

// Retire()
int Retire(EntityLuaProxy& self, lua_State* L) {
    Simulation* sim = E(self).GetSimulation();
    // In run state 2 the request is dropped without a message, and the entity stays as it was.
    if (sim && sim->GetRunState() == 2) return 0;
    E(self).Retire();
    return 0;
}

// SetName(..., name)
int SetName(EntityLuaProxy& self, lua_State* L) {
    E(self).SetName(LastString(L));
    return 0;
}

// GetName() -> name
int GetName(EntityLuaProxy& self, lua_State* L) {
    lua_pushstring(L, E(self).GetName().c_str());
    return 1;
}

// SetAABB(width, height)
int SetAABB(EntityLuaProxy& self, lua_State* L) {
    E(self).SetAABB(static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2)));
    return 0;
}

// SetPrefabName(..., name)
int SetPrefabName(EntityLuaProxy& self, lua_State* L) {
    E(self).SetPrefabName(LastString(L));
    return 0;
}

// GetPrefabName() -> name
int GetPrefabName(EntityLuaProxy& self, lua_State* L) {
    lua_pushstring(L, E(self).GetPrefabName().c_str());
    return 1;
}

// IsValid() -> bool
int IsValid(EntityLuaProxy& self, lua_State* L) {
    // Stricter than the handle's own IsValid: an entity that is retired but still waits for the
    // flush has a valid handle, yet scripts get false here.
    lua_pushboolean(L, !E(self).IsRetired());
    return 1;
}

// AddTag(tag)
int AddTag(EntityLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    HashedString tag;
    tag.InitRegistered(name);
    E(self).AddTag(tag.GetHash());
    return 0;
}

// RemoveTag(tag)
int RemoveTag(EntityLuaProxy& self, lua_State* L) {
    // Must hash names the same way as HasTag does, or a tag could be tested for but not removed.
    E(self).RemoveTag(HashStringNoCase(luaL_checkstring(L, 1)));
    return 0;
}

// IsAwake() -> bool
int IsAwake(EntityLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, !E(self).IsSleeping());
    return 1;
}

// HasTag(tag | hash) -> bool
int HasTag(EntityLuaProxy& self, lua_State* L) {
    // Tests the exact Lua type because lua_isstring also accepts numbers: a numeric hash would
    // then be turned into text and hashed a second time.
    const uint32_t tag = lua_type(L, 1) == LUA_TSTRING ? HashStringNoCase(lua_tostring(L, 1)) : CheckBits32(L, 1);
    lua_pushboolean(L, E(self).HasTag(tag));
    return 1;
}

// WorldToLocalSpace(x, y, z) -> x, y, z
int WorldToLocalSpace(EntityLuaProxy& self, lua_State* L) {
    Vector4 out;
    return PushPoint(L, Matrix4::TransformVector4(out, E(self).GetLocalInverseMatrix(), ReadPoint(L)));
}

// LocalToWorldSpace(x, y, z) -> x, y, z
int LocalToWorldSpace(EntityLuaProxy& self, lua_State* L) {
    Vector4 out;
    return PushPoint(L, Matrix4::TransformVector4(out, E(self).GetLocalMatrix(), ReadPoint(L)));
}

// LocalToWorldSpaceIncParent(x, y, z) -> x, y, z
int LocalToWorldSpaceIncParent(EntityLuaProxy& self, lua_State* L) {
    // Applies the entity's own matrix first and then each ancestor's up to the root. With a pure
    // translation of (1, 0, 0) on the entity and (10, 0, 0) on its parent, the origin becomes (1,
    // 0, 0) and then (11, 0, 0).
    Vector4 point = ReadPoint(L);
    Vector4 out;
    for (const Entity* entity = &E(self);;) {
        Matrix4::TransformVector4(out, entity->GetLocalMatrix(), point);
        entity = entity->GetParent();
        if (!entity) break;
        // Brings w back to 1 before the next matrix; after the root's matrix PushPoint does the
        // division instead.
        point = Vector4{out.x / out.w, out.y / out.w, out.z / out.w, 1.0f};
    }
    return PushPoint(L, out);
}

// SetParent(entity | nil, atFront?)
int SetParent(EntityLuaProxy& self, lua_State* L) {
    bool stale = false;
    // Nil passes null on to SetParent, while a stale handle returns early and leaves the present
    // parent alone. The second argument is read only when there is a parent.
    Entity* parent = OptionalEntityArgument(L, 1, stale);
    if (stale) return 0;
    E(self).SetParent(parent, parent && luaL_optboolean(L, 2, 0));
    return 0;
}

// GetParent() -> entity | nil
int GetParent(EntityLuaProxy& self, lua_State* L) { return PushScriptEntity(L, E(self).GetParent()); }

// SetPlatform(entity | nil)
int SetPlatform(EntityLuaProxy& self, lua_State* L) {
    bool stale = false;
    Entity* platform = OptionalEntityArgument(L, 1, stale);
    // As in SetParent, a stale handle changes nothing, whereas nil hands over null.
    if (!stale) E(self).SetPlatform(platform);
    return 0;
}

// GetPlatform() -> entity | nil
int GetPlatform(EntityLuaProxy& self, lua_State* L) { return PushScriptEntity(L, E(self).GetPlatform()); }

// Show()
int Show(EntityLuaProxy& self, lua_State* L) {
    E(self).SetVisible(true);
    return 0;
}

// Hide()
int Hide(EntityLuaProxy& self, lua_State* L) {
    E(self).SetVisible(false);
    return 0;
}

// IsVisible() -> bool
int IsVisible(EntityLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, E(self).IsVisible());
    return 1;
}

// SetInLimbo(on)
int SetInLimbo(EntityLuaProxy& self, lua_State* L) {
    E(self).SetInLimbo(luaL_checkboolean(L, 1));
    return 0;
}

// FrustumCheck() -> bool
int FrustumCheck(EntityLuaProxy& self, lua_State* L) {
    Simulation* sim = E(self).GetSimulation();
    const Camera* camera = sim ? sim->GetMainCamera() : nullptr;
    const Vector3& position = E(self).GetWorldPosition();
    // Both corners are the entity's position, so the box has no extent and the entity's size plays
    // no part. Without a simulation or a camera the answer is false.
    lua_pushboolean(L, camera && camera->GetFrustum().IntersectsAABB(AABB(position, position)));
    return 1;
}

// SetCanSleep(on)
int SetCanSleep(EntityLuaProxy& self, lua_State* L) {
    E(self).SetCanSleep(luaL_checkboolean(L, 1));
    return 0;
}

// CallPrefabConstructionComplete()
int CallPrefabConstructionComplete(EntityLuaProxy& self, lua_State* L) {
    E(self).CallPrefabConstructionComplete();
    return 0;
}

// SetClickable(on)
int SetClickable(EntityLuaProxy& self, lua_State* L) {
    E(self).SetClickable(luaL_checkboolean(L, 1));
    return 0;
}

// SetSelected(on)
int SetSelected(EntityLuaProxy& self, lua_State* L) {
    E(self).SetSelected(luaL_checkboolean(L, 1));
    return 0;
}

// GetDebugString() -> text
int GetDebugString(EntityLuaProxy& self, lua_State* L) {
    StringBuilder builder(255);
    E(self).GetDebugString(builder);
    // lua_pushstring copies the text, so the builder may go out of scope on return.
    lua_pushstring(L, builder.GetString());
    return 1;
}

// MoveToFront()
int MoveToFront(EntityLuaProxy& self, lua_State* L) {
    E(self).MoveToFront();
    return 0;
}

// MoveToBack()
int MoveToBack(EntityLuaProxy& self, lua_State* L) {
    E(self).MoveToBack();
    return 0;
}

// FlushLocalDirtyNetVars()
int FlushLocalDirtyNetVars(EntityLuaProxy& self, lua_State* L) {
    // An entity without a network component, or one that is not simulated locally, is skipped
    // silently; scripts need not test for either.
    if (E(self).HasNetworkComponent() && E(self).IsLocallySimulated()) E(self).FlushLocalDirtyNetVars();
    return 0;
}

// SetPristine()
int SetPristine(EntityLuaProxy& self, lua_State* L) {
    if (E(self).HasNetworkComponent()) E(self).SetPristine();
    return 0;
}

// EnableMovementPrediction(on)
int EnableMovementPrediction(EntityLuaProxy& self, lua_State* L) {
    E(self).EnableMovementPrediction(luaL_checkboolean(L, 1));
    return 0;
}

// CanPredictMovement() -> bool
int CanPredictMovement(EntityLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, E(self).CanPredictMovement());
    return 1;
}

// SetIsPredictingMovement(on)
int SetIsPredictingMovement(EntityLuaProxy& self, lua_State* L) {
    E(self).SetIsPredictingMovement(luaL_checkboolean(L, 1));
    return 0;
}

// FlattenMovementPrediction() -> bool
int FlattenMovementPrediction(EntityLuaProxy& self, lua_State* L) {
    lua_pushboolean(L, E(self).FlattenMovementPrediction());
    return 1;
}

// GetHistoryData() -> guid, visible
int GetHistoryData(EntityLuaProxy& self, lua_State* L) { return E(self).GetHistoryData(); }

// GetAnimStateData() -> guid, visible, the Transform's 9 history values, the AnimState's 6
int GetAnimStateData(EntityLuaProxy& self, lua_State* L) { return E(self).GetAnimStateData(); }

// Entries that stop after the function take the defaults of LuaBinderMethod. Those with a fourth
// element name the result for a stale handle, such as kFalse for HasTag, so a new predicate that
// should answer false there has to say so.
const Method kMethods[] = {
    {"GetGUID", &GetGUID, nullptr, kNil},
    {"Retire", &Retire},
    {"SetName", &SetName},
    {"GetName", &GetName},
    {"SetAABB", &SetAABB},
    {"SetPrefabName", &SetPrefabName},
    {"GetPrefabName", &GetPrefabName},
    {"IsValid", &IsValid, nullptr, kFalse},
    {"AddTag", &AddTag},
    {"RemoveTag", &RemoveTag},
    {"IsAwake", &IsAwake, nullptr, kFalse},
    {"HasTag", &HasTag, nullptr, kFalse},
    {"WorldToLocalSpace", &WorldToLocalSpace},
    {"LocalToWorldSpace", &LocalToWorldSpace},
    {"LocalToWorldSpaceIncParent", &LocalToWorldSpaceIncParent},
    {"SetParent", &SetParent},
    {"GetParent", &GetParent},
    {"SetPlatform", &SetPlatform},
    {"GetPlatform", &GetPlatform},
    {"Show", &Show},
    {"Hide", &Hide},
    {"IsVisible", &IsVisible},
    {"SetInLimbo", &SetInLimbo},
    {"FrustumCheck", &FrustumCheck},
    {"SetCanSleep", &SetCanSleep},
    {"CallPrefabConstructionComplete", &CallPrefabConstructionComplete},
    {"SetClickable", &SetClickable},
    {"SetSelected", &SetSelected},
    {"GetDebugString", &GetDebugString},
    {"MoveToFront", &MoveToFront},
    {"MoveToBack", &MoveToBack},
    {"FlushLocalDirtyNetVars", &FlushLocalDirtyNetVars},
    {"SetPristine", &SetPristine},
    {"EnableMovementPrediction", &EnableMovementPrediction},
    {"CanPredictMovement", &CanPredictMovement, nullptr, kFalse},
    {"SetIsPredictingMovement", &SetIsPredictingMovement},
    {"FlattenMovementPrediction", &FlattenMovementPrediction, nullptr, kFalse},
    {"GetHistoryData", &GetHistoryData},
    {"GetAnimStateData", &GetAnimStateData},
};

}  // namespace

// The span points into kMethods, which has static storage, so it stays usable for the whole run.
std::span<const LuaBinderMethod<EntityLuaProxy>> EntityLuaProxy::Methods() { return kMethods; }
