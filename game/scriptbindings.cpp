/*
 * These functions prepare a simulation for the game's components and scripts. The pool and pass
 * functions work on the factory or entity manager handed to them, the script functions on a Lua
 * state. RegisterGameScriptBindings runs the component proxy step itself, so a caller that uses it
 * need not make that call separately. Apart from installing TheNet, the functions only make
 * registrations, and they keep no state of their own.
 */
#include "game/scriptbindings.h"

#include "game/components/componentluaproxies.h"
#include "networklib/networkluaproxy.h"
#include "networklib/networkmanager.h"
#include "simlib/componentfactory.h"
#include "simlib/entitymanager.h"
#include "simlib/entityreplication.h"
#include "simlib/luaruntime.h"
#include "simlib/netvar.h"
#include "simlib/sleepmarkerproxies.h"

namespace {
// Passed to RegisterPool for the first six types; the two sleep markers use the smaller
// kMarkersPerChunk.
constexpr uint32_t kComponentsPerChunk = 256;
constexpr uint32_t kMarkersPerChunk = 64;
}  // namespace

void RegisterGameComponentPools(ComponentFactory& factory) {
    factory.RegisterPool<TransformComponent>(kComponentsPerChunk);
    factory.RegisterPool<UITransformComponent>(kComponentsPerChunk);
    factory.RegisterPool<cNetworkComponent>(kComponentsPerChunk);
    factory.RegisterPool<LightComponent>(kComponentsPerChunk);
    factory.RegisterPool<PhysicsWakerComponent>(kComponentsPerChunk);
    factory.RegisterPool<FollowerComponent>(kComponentsPerChunk);
    factory.RegisterPool<ServerNonSleepable>(kMarkersPerChunk);
    factory.RegisterPool<ClientSleepable>(kMarkersPerChunk);
}

// The order within a pass matters: in the wall update transforms come before network variables,
// and both before ClientSleepable; in the post-update followers come before ClientSleepable.
void RegisterGameComponentPasses(cEntityManager& manager) {
    constexpr bool kAwakeOnly = true;
    constexpr bool kAll = false;
    manager.RegisterForWallUpdate(TransformComponent::kComponentID, kAwakeOnly);
    // One call per pass, not per component: the entities whose network variables changed.
    manager.RegisterForWallUpdate(cNetworkComponent::kComponentID, kAwakeOnly, &cNetworkComponent::ComponentWallUpdate);
    manager.RegisterForWallUpdate(ClientSleepable::kComponentID, kAll);
    manager.RegisterForUpdate(PhysicsWakerComponent::kComponentID, kAll);
    manager.RegisterForPostUpdate(FollowerComponent::kComponentID, kAwakeOnly);
    manager.RegisterForPostUpdate(ClientSleepable::kComponentID, kAll);
}

void RegisterGameComponentScriptClasses(lua_State* L) {
    LuaBinder<PhysicsWakerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<FollowerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<LightLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ServerNonSleepableLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ClientSleepableLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<UITransformLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<NetworkComponentLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<TransformLuaProxy>::RegisterComponentProxy(L);
}

// A state without a simulation still gets the classes and the bit library. The test of sim comes
// first, so Install is never handed a null simulation.
void RegisterGameScriptBindings(lua_State* L) {
    RegisterGameComponentScriptClasses(L);
    RegisterNetVars(L);
    RegisterBitLibrary(L);
    // TheNet exists in a process that has a network manager.
    if (Simulation* sim = GetSimulationOfLuaState(L); sim && cNetworkManager::Get()) NetworkLuaProxy::Install(sim);
}
