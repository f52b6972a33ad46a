// The game's script classes and globals, registered into every new script state after the
// simulation's own: first one class per component type, each with its Entity "Add" method, then
// the service objects, the network variables and the engine singletons. The order is the one the
// scripts were written against.
#include <lua.hpp>

#include "game/components/componentluaproxies.h"
#include "game/gloamreachgameservice.h"
#include "game/gloamreachsim.h"
#include "game/gloamreachsystemservice.h"
#include "game/imgui_luaproxy.h"
#include "game/inputluaproxy.h"
#include "game/render/shadeluaproxy.h"
#include "gamelib/game.h"
#include "maplib/tilegroupmanager.h"
#include "networklib/Shard/shardluaproxy.h"
#include "networklib/inventory/eventleaderboardproxy.h"
#include "networklib/inventory/inventoryluaproxy.h"
#include "networklib/inventory/itemserverluaproxy.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/luaruntime.h"
#include "simlib/netvar.h"
#include "simlib/sleepmarkerproxies.h"
#include "systemlib/assert.h"
#include "systemlib/manifestmanager.h"

// RegisterScriptBindings calls this for each new script state and sets the print global
// afterwards, so that one replaces any print registered in here.
void GloamreachSim::RegisterLuaClasses() {
    // Fetched anew on each call: the state of the previous reset is closed by now, and a pointer
    // kept from it would dangle.
    lua_State* L = GetLuaState();
    // One line per component type. A type with a pool but no line here would exist for the native
    // code, yet get no script class and no Entity "Add" method from this list.
    LuaBinder<ShadowManagerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<MapGenSimLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<TransformLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<NetworkComponentLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ShardNetworkLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ShardClientLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<UITransformLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<SoundEmitterLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<AnimStateLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<PhysicsLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<LightLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ClientSleepableLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ServerNonSleepableLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<MapExplorerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<MapLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<PathfinderLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<LabelLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ImageLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<LightWatcherLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<StaticShadowLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<DynamicShadowLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<MiniMapLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<MiniMapEntityLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<VFXEffectLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ParticleEmitterLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<EnvelopeManagerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<FollowerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<DebugRenderLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<PostProcessorLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<ImageWidgetLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<VideoWidgetLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<TextWidgetLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<TextEditWidgetLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<FontManagerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<WaveComponentLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<GraphicsOptionsLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<TwitchOptionsLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<AccountManagerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<RoadManagerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<MapLayerManagerLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<GroundCreepLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<GroundCreepEntityLuaProxy>::RegisterComponentProxy(L);
    LuaBinder<PhysicsWakerLuaProxy>::RegisterComponentProxy(L);

    // The handler is a member of the simulation, so the same object serves one script state after
    // another. It is not bound to this state yet: that happens in ResetSubclass, once the scripts
    // have loaded and their functions can be looked up.
    InputProxy::RegisterLuaGlobal(L, &mInputHandler);
    // A game without the services trips the asserts; where execution goes on after that, the null
    // checks leave the service globals out.
    ORVU_ASSERT_TEXT(NULL != mSystemService, "NULL != service");
    // The state is passed in because the service's own mLuaState is set later, in SetSimulation,
    // and does not name this state yet.
    if (mSystemService) mSystemService->RegisterLua(L);
    ORVU_ASSERT_TEXT(NULL != mGameService, "NULL != service");
    // Like the system service, this one gets its simulation later, in ResetSubclass.
    if (mGameService) mGameService->RegisterLua(L);
    // TheNet exists in a process that has a network manager.
    if (cNetworkManager::Get()) NetworkLuaProxy::Install(this);
    // From here on nothing depends on a service or on the network manager. These globals are
    // registered even where TheNet was left out, so their presence tells a script nothing about
    // the network.
    InventoryLuaProxy::RegisterLuaGlobal(L);
    cItemServerLuaProxy::RegisterLuaGlobal(L);
    cEventLeaderboardProxy::RegisterLuaGlobal(L);
    RegisterNetVars(L);
    ShadeRendererLuaProxy::RegisterLuaGlobal(L);
    ManifestManager::RegisterLuaGlobal(L);
    TileGroupManager::RegisterLuaGlobal(L);
    ShardLuaProxy::RegisterLuaGlobal(L);
    RegisterBitLibrary(L);
    // mGameObject is a reference, so this hands over the address of the game itself and not of
    // something the simulation owns.
    ImguiLuaProxy::RegisterLuaGlobal(L, &mGameObject);
}
