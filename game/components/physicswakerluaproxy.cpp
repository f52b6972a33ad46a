/*
 * Binds the waker's methods to Lua: each function checks its argument if it has one, forwards to
 * the component and returns no values to the script.
 */
#include "game/components/physicswakerluaproxy.h"

#include "simlib/luaargs.h"

namespace {

using Method = LuaBinderMethod<PhysicsWakerLuaProxy>;

PhysicsWakerComponent& W(PhysicsWakerLuaProxy& self) { return *ComponentOf(self); }

int StartWakeTests(PhysicsWakerLuaProxy& self, lua_State*) {
    W(self).StartWakeTests();
    return 0;
}

int StopWakeTests(PhysicsWakerLuaProxy& self, lua_State*) {
    W(self).StopWakeTests();
    return 0;
}

int SetTimeBetweenWakeTests(PhysicsWakerLuaProxy& self, lua_State* L) {
    W(self).SetTimeBetweenWakeTests(CheckFloat(L, 1));
    return 0;
}

// PhysicsWaker.SetMaxPhysicsRadius(radius): a class function, for the whole process
int SetMaxPhysicsRadius(lua_State* L) {
    PhysicsWakerComponent::SetMaxPhysicsRadius(CheckFloat(L, 1));
    return 0;
}

// Instance methods fill the second field. SetMaxPhysicsRadius leaves it null and uses the third,
// since it takes no proxy object.
const Method kMethods[] = {
    {"StartWakeTests", &StartWakeTests},
    {"StopWakeTests", &StopWakeTests},
    {"SetTimeBetweenWakeTests", &SetTimeBetweenWakeTests},
    {"SetMaxPhysicsRadius", nullptr, &SetMaxPhysicsRadius},
};

}  // namespace

// The table has static storage, so the returned span stays valid.
std::span<const LuaBinderMethod<PhysicsWakerLuaProxy>> PhysicsWakerLuaProxy::Methods() { return kMethods; }
