/*
 * Passes chat, login and chat-status events on to global Lua functions. Attaching stores the
 * entity's simulation and subscribes to its game's second dispatcher; HandleEvent then picks the
 * function by event type and calls it through that simulation. Destruction ends the subscription.
 */
#include "game/components/twitchcomponent.h"

#include <lua.hpp>

#include "simlib/entity.h"
#include "simlib/luaruntime.h"
#include "simlib/simulation.h"

TwitchComponent::~TwitchComponent() {
    // Events may come on another thread: none may reach a half-destroyed component.
    StopListening();
}

void TwitchComponent::OnAttached() {
    Entity* entity = GetEntity();
    // Without a simulation mSimulation stays null, and HandleEvent answers false.
    if (!entity || !entity->GetSimulation()) return;
    mSimulation = entity->GetSimulation();
    if (cEventDispatcher* systemEvents = mSimulation->GetGame().GetSecondEventDispatcher()) {
        systemEvents->AddListener(this, kEventMessageReceived);
        systemEvents->AddListener(this, kEventLoginAttempt);
        systemEvents->AddListener(this, kEventChatStatusUpdate);
    }
}

bool TwitchComponent::HandleEvent(const cEvent& event) {
    const char* function = event.type == kEventMessageReceived    ? "OnTwitchMessageReceived"
                           : event.type == kEventLoginAttempt     ? "OnTwitchLoginAttempt"
                           : event.type == kEventChatStatusUpdate ? "OnTwitchChatStatusUpdate"
                                                                  : nullptr;
    lua_State* L = mSimulation ? mSimulation->GetLuaState() : nullptr;
    if (!function || !L) return false;
    LuaGetGlobalRaw(L, function);
    // A script that doesn't define the function is fine: the event still counts as handled, and
    // the pop keeps the Lua stack balanced.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return true;
    }
    int arguments = 1;
    if (event.type == kEventMessageReceived) {
        lua_pushlstring(L, event.mText.data(), event.mText.size());
        lua_pushlstring(L, event.mDetails.data(), event.mDetails.size());
        arguments = 3;
    } else if (event.type == kEventLoginAttempt) {
        lua_pushboolean(L, event.mDown);
        arguments = 2;
    }
    // The number comes last, giving (text, details, value), (flag, value) or (value).
    lua_pushinteger(L, event.mValue);
    mSimulation->CallLua(arguments, 0);
    return true;
}
