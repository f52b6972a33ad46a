#pragma once
// The script handle of a component. Every component's script class is a LuaBinder class over
// a subclass of ComponentLuaProxy that adds methods, not fields, and names its native type:
//
//   class TransformLuaProxy : public ComponentLuaProxy {
//   public:
//       using Component = TransformComponent;
//       using ComponentLuaProxy::ComponentLuaProxy;
//       static constexpr const char* className = "Transform";
//       static std::span<const LuaBinderMethod<TransformLuaProxy>> Methods();
//   };
//
// Registering it with LuaBinder<T>::RegisterComponentProxy adds "Add" + className to the Entity
// class. Like the entity handle, a component handle notices its component's destruction at its
// first use after it: the dispatcher checks it before every method and a stale call logs
// "Stale Component Reference" and returns nothing.
#include <cstdint>
#include <cstdio>
#include <span>

#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/entitymanager.h"
#include "simlib/luabinder.h"
#include "simlib/simulation.h"

class cComponent;

class ComponentLuaProxy {
public:
    // An empty handle for null.
    explicit ComponentLuaProxy(cComponent* component);
    virtual ~ComponentLuaProxy() = default;  // the component itself is never touched
    ComponentLuaProxy(const ComponentLuaProxy&) = delete;
    ComponentLuaProxy& operator=(const ComponentLuaProxy&) = delete;

    // True while the component lives. Otherwise (stale or empty) logs "Stale Component
    // Reference: GUID %d, %s:%d" with the calling script position in L and returns false.
    // Inline for the usual case, nothing destroyed since the last test: the dispatcher asks
    // before every method call.
    bool IsValid(lua_State* L) {
        if (mComponent && mSim)
            if (const cEntityManager* manager = mSim->GetEntityManager())
                if (manager->GetEntityPool().GetNumFrees() == mGeneration) return true;
        return Recheck(L);
    }

    cComponent* GetComponent() const { return mComponent; }
    uint32_t GetGUID() const { return mGUID; }

protected:
    // IsValid after a destruction somewhere (or without a simulation, or when stale).
    bool Recheck(lua_State* L);

    cComponent* mComponent;
    Simulation* mSim;
    uint32_t mGUID;
    uint32_t mGeneration;  // the destruction epoch at the last test
};

// A component script class without methods: it only names its component type, so that the
// scripts can add the component (the sleep markers' classes stay like this).
template <class C, const char* Name>
class BareComponentLuaProxy : public ComponentLuaProxy {
public:
    using Component = C;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = Name;
    static std::span<const LuaBinderMethod<BareComponentLuaProxy>> Methods() { return {}; }
};

// A component script class of type T reads its component as this.
template <class T>
typename T::Component* ComponentOf(T& proxy) {
    return static_cast<typename T::Component*>(proxy.GetComponent());
}

// ---------------------------------------------------------------------------------------------
// The component parts of LuaBinder (declared in simlib/luabinder.h).

template <class T>
void LuaBinder<T>::RegisterComponentProxy(lua_State* L) {
    Register(L, false);
    lua_getglobal(L, EntityLuaProxy::className);
    char name[128];
    std::snprintf(name, sizeof(name), "Add%s", T::className);
    lua_pushcfunction(L, &LuaBinder<T>::AddComponent);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

template <class T>
int LuaBinder<T>::AddComponent(lua_State* L) {
    EntityLuaProxy* proxy = LuaBinder<EntityLuaProxy>::Check(L, 1);
    Simulation* sim = proxy ? proxy->GetSimulation() : nullptr;
    if (!proxy || !proxy->IsValid() || !sim || !sim->GetEntityManager()) {
        lua_pushnil(L);
        return 1;
    }
    Entity* entity = proxy->GetEntity();
    cComponent* component = sim->GetEntityManager()->template AddComponent<typename T::Component>(entity);
    // A type without a pool (reported by the entity manager) gives no component: nil, and the
    // entity's table keeps no handle of nothing.
    if (!component) {
        lua_pushnil(L);
        return 1;
    }
    Push(L, new T(component));
    const int handle = lua_gettop(L);

    // The scripts read the handle as a field of their entity table (Ents[guid].Transform).
    PushScriptEntity(L, entity->GetGUID());
    if (lua_istable(L, -1)) {
        lua_pushstring(L, T::className);
        lua_pushvalue(L, handle);
        lua_rawset(L, -3);
    }
    lua_settop(L, handle);
    return 1;
}
