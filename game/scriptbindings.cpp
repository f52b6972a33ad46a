#include "game/scriptbindings.h"

#include "game/components/componentluaproxies.h"
#include "simlib/componentfactory.h"
#include "simlib/sleepmarkerproxies.h"

namespace {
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

void RegisterGameComponentScriptClasses(lua_State* L) {
    LuaBinder<PhysicsWakerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<FollowerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<LightLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ServerNonSleepableLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ClientSleepableLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<UITransformLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<NetworkLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<TransformLuaProxy>::RegisterComponentProxy(L);
}
