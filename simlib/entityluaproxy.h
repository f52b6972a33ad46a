#pragma once
// The script handle of an entity: the Lua class "Entity". The script-side entity table
// (Ents[guid]) keeps one in its field "entity"; through it the scripts name, tag, show, parent,
// retire and query the entity and add components to it. Only the engine creates handles
// (RurIze:CreateEntity).
//
// A handle notices at once that its entity was destroyed: it remembers the simulation's
// destruction epoch (how many entities the entity manager has destroyed) and, whenever that
// moved since its last use, looks its entity up by GUID instead of reading storage that may
// have been freed. Live handles pay one comparison per call.
#include <cstdint>
#include <span>

#include "simlib/entitymanager.h"
#include "simlib/luabinder.h"
#include "simlib/simulation.h"

class Entity;

class EntityLuaProxy {
public:
    static constexpr const char* className = "Entity";
    static std::span<const LuaBinderMethod<EntityLuaProxy>> Methods();

    explicit EntityLuaProxy(Entity* entity);
    ~EntityLuaProxy() { mEntity = nullptr; }  // the entity itself is never touched
    EntityLuaProxy(const EntityLuaProxy&) = delete;
    EntityLuaProxy& operator=(const EntityLuaProxy&) = delete;

    // True while the entity lives (retired but not yet destroyed included). Once false, the
    // handle is stale for good. Logs nothing. Inline for the usual case, nothing destroyed since
    // the last test: the dispatcher asks before every method call.
    bool IsValid() {
        if (mEntity && mSim)
            if (const cEntityManager* manager = mSim->GetEntityManager())
                if (manager->GetEntityPool().GetNumFrees() == mGeneration) return true;
        return Recheck();
    }
    // The entity; null once the handle has been found stale.
    Entity* GetEntity() const { return mEntity; }
    Simulation* GetSimulation() const { return mSim; }
    uint32_t GetGUID() const { return mGUID; }

private:
    // IsValid after a destruction somewhere (or without a simulation).
    bool Recheck();

    Entity* mEntity;
    Simulation* mSim;
    uint32_t mGUID;
    uint32_t mGeneration;  // the destruction epoch at the last test
};

// --- Shared by every script handle of an entity or a component ---

// How many entities the simulation's entity manager has destroyed so far. Every destruction of
// an entity, and with it of its components, moves it.
uint32_t GetDestructionEpoch(const Simulation* sim);
// The entity of the GUID when it still lives in the simulation: in the main list (its removal
// may be under way) or created since the last flush. Reads no entity storage but the lists'.
Entity* FindLiveEntity(const Simulation* sim, uint32_t guid);

// Pushes the script-side entity table Ents[guid] (nil when there is none), read with
// lua_gettable so that a metatable of Ents applies.
void PushScriptEntity(lua_State* L, uint32_t guid);
// The same for an entity; nil for none. Returns 1, the number of values pushed.
int PushScriptEntity(lua_State* L, const Entity* entity);
