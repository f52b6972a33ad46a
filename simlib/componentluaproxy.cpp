/*
 * Decides whether a script handle's component still exists. The constructor notes the owner's GUID
 * and the simulation's destruction epoch; the header's inline IsValid passes while that epoch
 * stands, and Recheck settles the other cases by finding the owner again through its GUID.
 */
#include "simlib/componentluaproxy.h"

#include <algorithm>

#include "simlib/component.h"
#include "simlib/luaruntime.h"
#include "systemlib/appversion.h"
#include "systemlib/logger.h"

ComponentLuaProxy::ComponentLuaProxy(cComponent* component)
    : mComponent(component), mSim(nullptr), mGUID(Entity::INVALID), mGeneration(0) {
    Entity* entity = component ? component->GetEntity() : nullptr;
    if (entity) {
        mSim = entity->GetSimulation();
        mGUID = entity->GetGUID();
        mGeneration = GetDestructionEpoch(mSim);
    }
}

bool ComponentLuaProxy::Recheck(lua_State* L) {
    if (mComponent && mSim) {
        const uint32_t epoch = GetDestructionEpoch(mSim);
        if (epoch != mGeneration || !mSim->GetEntityManager()) {
            // Components die only with their entity: a live entity that still lists this
            // component means the component lives, without reading its possibly freed storage.
            Entity* entity = FindLiveEntity(mSim, mGUID);
            const bool alive = entity && std::find(entity->GetComponents().begin(), entity->GetComponents().end(),
                                                   mComponent) != entity->GetComponents().end();
            if (!alive) mComponent = nullptr;
            // Storing the new epoch puts IsValid back on its short path: a handle made at epoch 5
            // and tested at 7 is searched for once, then passes until the next destruction.
            mGeneration = epoch;
        }
    }
    if (mComponent) return true;

    lua_Debug caller{};
    // Level 1 is the function that called the running C function, so the log names the script's
    // line.
    const bool known = lua_getstack(L, 1, &caller) && lua_getinfo(L, "nSl", &caller);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_SCRIPT, "Stale Component Reference: GUID %d, %s:%d", static_cast<int>(mGUID),
        known ? caller.source : "?", known ? caller.currentline : -1);
    if (AppVersion::GetVersionNumber() == -1 && mSim && mSim->GetLuaState() == L) {
        LuaGetGlobalRaw(L, "StackTraceToLog");
        if (lua_isfunction(L, -1))
            mSim->CallLua(0, 0);
        else
            lua_pop(L, 1);
    }
    return false;
}
