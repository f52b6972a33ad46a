/*
 * Passes account events from the game's second event dispatcher to the Lua global OnAccountEvent,
 * using the simulation remembered when the component was attached.
 */
#include "game/components/accountmanager.h"

#include <lua.hpp>

#include "networklib/web/accountevent.h"
#include "simlib/entity.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"

AccountManager::~AccountManager() { StopListening(); }

void AccountManager::OnAttached() {
    Entity* entity = GetEntity();
    if (!entity || !entity->GetSimulation()) return;
    mSimulation = entity->GetSimulation();
    // The account client reports on the game's system events, not on its input events.
    if (cEventDispatcher* events = mSimulation->GetGame().GetSecondEventDispatcher())
        events->AddListener(this, AccountEvent::kEventId);
}

bool AccountManager::HandleEvent(const cEvent& event) {
    if (event.type != AccountEvent::kEventId) return false;
    lua_State* L = mSimulation ? mSimulation->GetLuaState() : nullptr;
    // An account event counts as handled even when there is no Lua state or no script function to
    // receive it.
    if (!L) return true;
    const auto& account = static_cast<const AccountEvent&>(event);
    LuaGetGlobalRaw(L, "OnAccountEvent");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return true;
    }
    // The three pushes follow the script function's parameter order and must match the count given
    // to CallLua.
    lua_pushboolean(L, account.mSuccess);
    lua_pushinteger(L, account.mRequestKind);
    lua_pushlstring(L, event.mText.data(), event.mText.size());
    mSimulation->CallLua(3, 0);
    return true;
}
