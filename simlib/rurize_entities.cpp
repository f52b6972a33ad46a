// RurIze methods for entities and prefabs: creating entities, finding them by tag, position
// and screen point, spawning and reskinning prefabs, and the registry of prefab definitions.
// Entities go back to the scripts as their tables in the global Ents.
#include <cmath>
#include <memory>
#include <vector>

#include "maplib/polygon.h"
#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/entitymanager.h"
#include "simlib/inventoryservice.h"
#include "simlib/luaargs.h"
#include "simlib/luaruntime.h"
#include "simlib/prefab.h"
#include "simlib/prefabservice.h"
#include "simlib/rurize_methods.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"
#include "util/profiler.h"
#include "util/tagset.h"

namespace {

using Method = SimLuaProxy::Method;

cEntityManager& Manager(SimLuaProxy& self) { return *self.GetSimulation()->GetEntityManager(); }
PrefabService& Prefabs(SimLuaProxy& self) { return Sim(self).GetGame().GetPrefabService(); }
bool InNeitherRunState(SimLuaProxy& self) { return Sim(self).GetRunState() == GameShell::RUN_STATE_NEITHER; }

// Calls f with every string value of the table at the index, in traversal order; a value that
// is not a table holds none.
template <class F>
void ForEachString(lua_State* L, int index, F f) {
    if (index < 1 || !lua_istable(L, index)) return;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        if (lua_type(L, -1) == LUA_TSTRING) f(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
}

// --- Entities ---

// GetNumberOfEntities() -> count
int GetNumberOfEntities(SimLuaProxy& self, lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(Manager(self).GetEntities().size()));
    return 1;
}

// CreateEntity() -> entity
int CreateEntity(SimLuaProxy& self, lua_State* L) {
    Entity* entity = Manager(self).CreateEntity();
    LuaBinder<EntityLuaProxy>::Push(L, new EntityLuaProxy(entity));
    const int handle = lua_gettop(L);
    LuaGetGlobalRaw(L, "Ents");
    if (lua_istable(L, -1)) {
        lua_pushnumber(L, entity->GetGUID());
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "Entity");
        lua_pushvalue(L, handle);
        lua_rawset(L, -3);
        lua_rawset(L, -3);
    }
    lua_settop(L, handle);
    return 1;
}

// SetUIRoot(entity)
int SetUIRoot(SimLuaProxy& self, lua_State* L) {
    EntityLuaProxy* root = LuaBinder<EntityLuaProxy>::Check(L, 1);
    if (root->IsValid()) Manager(self).SetUIRoot(root->GetEntity());
    return 0;
}

// SetActiveAreaCenterpoint(x, y, z)
int SetActiveAreaCenterpoint(SimLuaProxy& self, lua_State* L) {
    Sim(self).SetActiveAreaCenterpoint(CheckLuaVector3(L, 1));
    return 0;
}

// WorldPointInPoly(x, z, {{x, z}, ...}) -> bool
int WorldPointInPoly(SimLuaProxy& self, lua_State* L) {
    const float x = static_cast<float>(luaL_checknumber(L, 1));
    const float z = static_cast<float>(luaL_checknumber(L, 2));
    luaL_checktype(L, 3, LUA_TTABLE);
    const int count = static_cast<int>(lua_objlen(L, 3));
    // Checked in a first pass: a Lua error must not unwind past the point list below.
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 3, i);
        if (!lua_istable(L, -1)) luaL_error(L, "polygon point %d: table expected, got %s", i, luaL_typename(L, -1));
        for (int axis = 1; axis <= 2; ++axis) {
            lua_rawgeti(L, -1, axis);
            if (!lua_isnumber(L, -1))
                luaL_error(L, "polygon point %d: number expected at [%d], got %s", i, axis, luaL_typename(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    std::vector<Vector2> polygon;
    polygon.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 3, i);
        lua_rawgeti(L, -1, 1);
        lua_rawgeti(L, -2, 2);
        polygon.push_back({static_cast<float>(lua_tonumber(L, -2)), static_cast<float>(lua_tonumber(L, -1))});
        lua_pop(L, 3);
    }
    const bool inside = PointInPolygon({x, z}, polygon);
    lua_pushboolean(L, inside);
    return 1;
}

// --- Finding entities ---

// Adds the string values of a tag list to the set, each registered with the hash lookup; true
// when the set then holds a tag (an empty set is passed to the queries as none).
bool ReadTagList(lua_State* L, int index, TagSet& set) {
    ForEachString(L, index, [&](const char* name) {
        HashedString tag;
        tag.InitRegistered(name);
        set.Add(tag.GetHash());
    });
    return set.GetCount() > 0;
}

// The three tag sets of a query read from three consecutive arguments. Entities tagged
// CLASSIFIED are left out unless a must or one-of list asks for them.
struct TagQuery {
    static constexpr uint32_t kHiddenTag = HashStringNoCase("CLASSIFIED");
    static_assert(kHiddenTag == 0x321A0C13);

    TagSet must, cant, oneOf;
    bool hasMust = false, hasCant = false, hasOneOf = false;

    TagQuery(lua_State* L, int first) {
        hasMust = ReadTagList(L, first, must);
        hasCant = ReadTagList(L, first + 1, cant);
        hasOneOf = ReadTagList(L, first + 2, oneOf);
        if (!(hasMust && must.Contains(kHiddenTag)) && !(hasOneOf && oneOf.Contains(kHiddenTag))) {
            cant.Add(kHiddenTag);
            hasCant = true;
        }
    }
    TagSet* Must() { return hasMust ? &must : nullptr; }
    TagSet* Cant() { return hasCant ? &cant : nullptr; }
    TagSet* OneOf() { return hasOneOf ? &oneOf : nullptr; }
};

constexpr size_t kResultReserve = 20;

int PushEntityArray(lua_State* L, const std::vector<Entity*>& entities) {
    lua_createtable(L, static_cast<int>(entities.size()), 0);
    for (size_t i = 0; i < entities.size(); ++i) {
        PushScriptEntity(L, entities[i]->GetGUID());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// The search of FindEntities and CountEntities; the arguments are read before the result list
// exists, so that an argument error unwinds past nothing. (The tag lists raise no errors.)
std::vector<Entity*> FindTagged(SimLuaProxy& self, lua_State* L) {
    const Vector3 centre = CheckLuaVector3(L, 1);
    const float radius = static_cast<float>(luaL_checknumber(L, 4));
    TagQuery query(L, 5);
    std::vector<Entity*> found;
    found.reserve(kResultReserve);
    Manager(self).FindEntitiesChecked(centre, radius, query.Must(), query.Cant(), query.OneOf(), found);
    return found;
}

// FindEntities(x, y, z, radius, mustTags?, cantTags?, oneOfTags?) -> {entities}
int FindEntities(SimLuaProxy& self, lua_State* L) {
    const std::vector<Entity*> found = FindTagged(self, L);
    return PushEntityArray(L, found);
}

// CountEntities(x, y, z, radius, mustTags?, cantTags?, oneOfTags?) -> count
int CountEntities(SimLuaProxy& self, lua_State* L) {
    const std::vector<Entity*> found = FindTagged(self, L);
    lua_pushinteger(L, static_cast<lua_Integer>(found.size()));
    return 1;
}

// RegisterFindTags(mustTags?, cantTags?, oneOfTags?) -> id
int RegisterFindTags(SimLuaProxy& self, lua_State* L) {
    ProfileScope scope("SimLuaProxy::RegisterFindTags", __FILE__, __LINE__);
    TagQuery query(L, 1);
    lua_pushinteger(L, cEntityManager::RegisterFindTags(query.Must(), query.Cant(), query.OneOf()));
    return 1;
}

// FindEntities_Registered(x, y, z, radius, id) -> {entities}
int FindEntitiesRegistered(SimLuaProxy& self, lua_State* L) {
    const Vector3 centre = CheckLuaVector3(L, 1);
    const float radius = static_cast<float>(luaL_checknumber(L, 4));
    const auto id = static_cast<uint16_t>(CheckInt64(L, 5));
    std::vector<Entity*> found;
    found.reserve(kResultReserve);
    Manager(self).FindEntitiesRegistered(centre, radius, id, found);
    return PushEntityArray(L, found);
}

// FindFirstEntityWithTag(tag) -> entity | nil
int FindFirstEntityWithTag(SimLuaProxy& self, lua_State* L) {
    return PushScriptEntity(L, Manager(self).FindFirstEntityWithTag(HashStringNoCase(luaL_checkstring(L, 1))));
}

// ShowAnimOnEntitiesWithTag(tag, layer)
int ShowAnimOnEntitiesWithTag(SimLuaProxy& self, lua_State* L) {
    const uint32_t tag = HashStringNoCase(luaL_checkstring(L, 1));
    Manager(self).ShowAnimOnEntitiesWithTag(tag, HashStringNoCase(luaL_checkstring(L, 2)));
    return 0;
}

// HideAnimOnEntitiesWithTag(tag, layer)
int HideAnimOnEntitiesWithTag(SimLuaProxy& self, lua_State* L) {
    const uint32_t tag = HashStringNoCase(luaL_checkstring(L, 1));
    Manager(self).HideAnimOnEntitiesWithTag(tag, HashStringNoCase(luaL_checkstring(L, 2)));
    return 0;
}

// GetEntityAtScreenPoint(x, y) -> entity | nil
int GetEntityAtScreenPoint(SimLuaProxy& self, lua_State* L) {
    const Vector2 point = CheckLuaVector2(L, 1);
    return PushScriptEntity(L, Sim(self).GetEntityAtScreenPoint(point));
}

// GetEntitiesAtScreenPoint(x, y, includeUI?) -> {entities}
int GetEntitiesAtScreenPoint(SimLuaProxy& self, lua_State* L) {
    const Vector2 point = CheckLuaVector2(L, 1);
    const bool includeUI = luaL_optboolean(L, 3, 1);
    std::vector<cEntityManager::PickRecord> records;
    Entity* found = nullptr;
    if (includeUI) {
        ProfileScope scope("HUD CHECK", __FILE__, __LINE__);
        found = Manager(self).GetEntitiesAtScreenPoint(false, point, &records);
    }
    if (!found) {
        ProfileScope scope("WORLD CHECK", __FILE__, __LINE__);
        found = Manager(self).GetEntitiesAtScreenPoint(true, point, &records);
    }
    lua_createtable(L, static_cast<int>(records.size()), 0);
    if (found) {
        int index = 0;
        for (const cEntityManager::PickRecord& record : records) {
            if (!record.entity) continue;
            PushScriptEntity(L, record.entity->GetGUID());
            lua_rawseti(L, -2, ++index);
        }
    }
    return 1;
}

// GetLightAtPoint(x, y, z, threshold?) -> light
int GetLightAtPoint(SimLuaProxy& self, lua_State* L) {
    const Vector3 point = CheckLuaVector3(L, 1);
    const float threshold = static_cast<float>(luaL_optnumber(L, 4, 1.0));
    float total = 0.0f;
    float ambient = 0.0f;
    Sim(self).GetLightAtPoint(point, total, ambient, threshold);
    lua_pushnumber(L, total);
    return 1;
}

// --- Skins ---

// Applies the skin prefab Prefabs[skin] to Ents[guid]: its name, no build name, the skin id,
// then its init_fn (unprotected: an error reaches the script that called RurIze).
void ApplySkin(lua_State* L, const char* skin, uint32_t guid, uint32_t skinId) {
    const int top = lua_gettop(L);
    LuaGetGlobalRaw(L, "Prefabs");
    lua_getfield(L, -1, skin);
    const int prefab = lua_gettop(L);
    PushScriptEntity(L, guid);
    const int entity = lua_gettop(L);
    lua_getfield(L, prefab, "name");
    lua_setfield(L, entity, "skinname");
    lua_pushnil(L);
    lua_setfield(L, entity, "skin_build_name");
    lua_pushnumber(L, skinId);
    lua_setfield(L, entity, "skin_id");
    lua_getfield(L, prefab, "init_fn");
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, entity);
        lua_call(L, 1, 0);
    }
    lua_settop(L, top);
}

// Whether the skin may go on the entity: a skin id given with its creator's user id must be that
// user's id for the skin, so that nobody wears a skin under an id that is not theirs.
bool IsSkinIdAllowed(const char* skin, int64_t skinId, const char* creator) {
    if (skinId == -1 || !creator || GetInventoryService().IsSkinHashValid(skinId, skin, creator)) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Skin %s refused: skin id %lld is not the creator's", skin,
        static_cast<long long>(skinId));
    return false;
}

// The creator argument's user id when it is a string.
const char* CreatorUserId(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

// SpawnPrefab(name, skin?, skinId?, creator?) -> guid | nil
int SpawnPrefab(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* skin = luaL_optstring(L, 2, nullptr);
    const int64_t skinId = OptInt64(L, 3, -1);
    const bool hasCreator = !lua_isnoneornil(L, 4);
    const char* creator = CreatorUserId(L, 4);
    Entity* entity = InNeitherRunState(self) ? nullptr : Sim(self).SpawnPrefab(name);
    if (!entity) {
        lua_pushnil(L);
        return 1;
    }
    const uint32_t guid = entity->GetGUID();
    if (skin && (hasCreator || skinId != -1) && IsSkinIdAllowed(skin, skinId, creator))
        ApplySkin(L, skin, guid, GetInventoryService().HashItemForLocalUser(skin));
    lua_pushnumber(L, guid);
    return 1;
}

// ReskinEntity(guid, oldSkin?, newSkin?, skinId?, creator?, sessionId?)
int ReskinEntity(SimLuaProxy& self, lua_State* L) {
    const lua_Number guidNumber = luaL_checknumber(L, 1);
    const char* oldSkin = luaL_optstring(L, 2, nullptr);
    const char* newSkin = luaL_optstring(L, 3, nullptr);
    const int64_t skinId = OptInt64(L, 4, -1);
    const char* creator = luaL_optstring(L, 5, nullptr);
    luaL_optstring(L, 6, nullptr);  // the session id: checked, not used
    if (InNeitherRunState(self)) return 0;
    const uint32_t guid = ToBits32(guidNumber);  // NaN names GUID 0, which no entity has
    if (!Manager(self).GetEntityByGUID(guid)) return 0;

    PushScriptEntity(L, guid);
    const int entity = lua_gettop(L);
    if (oldSkin) {
        for (const char* field : {"skinname", "skin_build_name", "skin_id"}) {
            lua_pushnil(L);
            lua_setfield(L, entity, field);
        }
        LuaGetGlobalRaw(L, "Prefabs");
        lua_getfield(L, -1, oldSkin);
    } else {
        lua_pushvalue(L, entity);
    }
    lua_getfield(L, -1, "clear_fn");
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, entity);
        lua_call(L, 1, 0);
    }
    lua_settop(L, entity - 1);
    if (newSkin && (creator || skinId != -1) && IsSkinIdAllowed(newSkin, skinId, creator))
        ApplySkin(L, newSkin, guid, GetInventoryService().HashItemForLocalUser(newSkin));
    return 0;
}

// --- Prefab registry ---

// LoadPrefabs({names}, ...)
int LoadPrefabs(SimLuaProxy& self, lua_State* L) {
    PrefabService& prefabs = Prefabs(self);
    ForEachString(L, lua_gettop(L), [&](const char* name) { prefabs.LoadPrefab(name); });
    return 0;
}

// UnloadPrefabs({names}, ...)
int UnloadPrefabs(SimLuaProxy& self, lua_State* L) {
    PrefabService& prefabs = Prefabs(self);
    ForEachString(L, lua_gettop(L), [&](const char* name) { prefabs.UnloadPrefab(name); });
    return 0;
}

// UnregisterPrefabs({names}, ...)
int UnregisterPrefabs(SimLuaProxy& self, lua_State* L) {
    PrefabService& prefabs = Prefabs(self);
    ForEachString(L, lua_gettop(L), [&](const char* name) { prefabs.UnregisterPrefab(name); });
    return 0;
}

// UnloadAllPrefabs()
int UnloadAllPrefabs(SimLuaProxy& self, lua_State* L) {
    Prefabs(self).UnloadAllPrefabs();
    return 0;
}

// UnregisterAllPrefabs()
int UnregisterAllPrefabs(SimLuaProxy& self, lua_State* L) {
    Prefabs(self).UnregisterAllPrefabs();
    return 0;
}

// RegisterPrefab(name, {{type, file, param}}?, {dependencies}?)
int RegisterPrefab(SimLuaProxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    Prefab* prefab = Prefabs(self).RegisterNewPrefab(name);
    if (!prefab) return 0;

    if (lua_istable(L, 2)) {
        lua_pushnil(L);
        while (lua_next(L, 2)) {
            if (lua_istable(L, -1)) {
                lua_getfield(L, -1, "type");
                lua_getfield(L, -2, "file");
                lua_getfield(L, -3, "param");
                prefab->AddAsset(lua_tostring(L, -3), lua_tostring(L, -2), static_cast<float>(lua_tonumber(L, -1)));
                lua_pop(L, 3);
            }
            lua_pop(L, 1);
        }
    }
    ForEachString(L, 3, [&](const char* dependency) { prefab->AddDependency(dependency); });
    return 0;
}

const Method kMethods[] = {
    {"GetNumberOfEntities", &GetNumberOfEntities},
    {"CreateEntity", &CreateEntity},
    {"FindFirstEntityWithTag", &FindFirstEntityWithTag},
    {"ShowAnimOnEntitiesWithTag", &ShowAnimOnEntitiesWithTag},
    {"HideAnimOnEntitiesWithTag", &HideAnimOnEntitiesWithTag},
    {"RegisterFindTags", &RegisterFindTags},
    {"FindEntities_Registered", &FindEntitiesRegistered},
    {"FindEntities", &FindEntities},
    {"CountEntities", &CountEntities},
    {"GetEntityAtScreenPoint", &GetEntityAtScreenPoint},
    {"GetEntitiesAtScreenPoint", &GetEntitiesAtScreenPoint},
    {"SetUIRoot", &SetUIRoot},
    {"SpawnPrefab", &SpawnPrefab},
    {"ReskinEntity", &ReskinEntity},
    {"LoadPrefabs", &LoadPrefabs},
    {"UnloadPrefabs", &UnloadPrefabs},
    {"UnregisterPrefabs", &UnregisterPrefabs},
    {"UnregisterAllPrefabs", &UnregisterAllPrefabs},
    {"UnloadAllPrefabs", &UnloadAllPrefabs},
    {"RegisterPrefab", &RegisterPrefab},
    {"SetActiveAreaCenterpoint", &SetActiveAreaCenterpoint},
    {"WorldPointInPoly", &WorldPointInPoly},
    {"GetLightAtPoint", &GetLightAtPoint},
};

}  // namespace

RurIzeMethods RurIzeEntityMethods() { return kMethods; }
