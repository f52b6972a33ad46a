// The game simulation's component pools and update passes. The order of the pools is their
// registration order only (the factory keeps them by id); the order of the passes is the order
// in which a pass visits the types.
#include "game/components/componentluaproxies.h"
#include "game/gloamreachsim.h"
#include "simlib/entitymanager.h"
#include "simlib/sleepmarkers.h"

// Called from the constructor, so a script reset does not come back here. A new component type
// takes a line here, one in RegisterLuaClasses for its script class, and one in
// RegisterUpdatePasses if a pass is to visit it.
void GloamreachSim::RegisterComponentPools() {
    // Objects per chunk: the growth step of each pool, not a limit.
    ComponentFactory& factory = GetEntityManager()->GetFactory();
    // With a step of 256 the 257th object brings a second chunk, and 600 objects take three chunks
    // with room for 768.
    factory.RegisterPool<TransformComponent>(256);
    factory.RegisterPool<UITransformComponent>(256);
    factory.RegisterPool<cSoundEmitterComponent>(256);
    factory.RegisterPool<AnimStateComponent>(256);
    factory.RegisterPool<PhysicsComponent>(256);
    factory.RegisterPool<cNetworkComponent>(256);
    // A step of 1 does not limit the type to one object: a second one just adds another chunk.
    factory.RegisterPool<ShardNetworkComponent>(1);
    factory.RegisterPool<ShardClientComponent>(1);
    factory.RegisterPool<LightComponent>(32);
    factory.RegisterPool<ImageWidget>(32);
    factory.RegisterPool<VideoWidget>(1);
    factory.RegisterPool<TextWidget>(32);
    factory.RegisterPool<TextEditWidget>(32);
    factory.RegisterPool<cLightWatcherComponent>(256);
    factory.RegisterPool<MapGenSimComponent>(1);
    factory.RegisterPool<MapComponent>(1);
    factory.RegisterPool<ShadowManagerComponent>(1);
    factory.RegisterPool<MiniMapComponent>(1);
    factory.RegisterPool<PostProcessorComponent>(1);
    factory.RegisterPool<FontComponent>(1);
    factory.RegisterPool<WaveComponent>(1);
    factory.RegisterPool<GraphicsOptions>(1);
    factory.RegisterPool<TwitchComponent>(1);
    factory.RegisterPool<AccountManager>(1);
    factory.RegisterPool<LabelComponent>(32);
    factory.RegisterPool<ImageComponent>(32);
    // The largest step in the list: up to 8192 of these fit the first chunk, and the next one asks
    // for as much room again.
    factory.RegisterPool<DynamicShadowComponent>(8192);
    factory.RegisterPool<MiniMapEntityComponent>(256);
    factory.RegisterPool<VFXEffectComponent>(256);
    factory.RegisterPool<ParticleEmitterComponent>(256);
    factory.RegisterPool<EnvelopeComponent>(256);
    factory.RegisterPool<FollowerComponent>(256);
    factory.RegisterPool<DebugRenderComponent>(256);
    factory.RegisterPool<GroundCreepEntityComponent>(64);
    factory.RegisterPool<RoadManagerComponent>(1);
    factory.RegisterPool<MapLayerManagerComponent>(1);
    factory.RegisterPool<GroundCreepComponent>(1);
    factory.RegisterPool<PathfinderComponent>(1);
    // The two sleep markers are pooled like other components. ClientSleepable is visited in two of
    // the passes below, ServerNonSleepable in none.
    factory.RegisterPool<ClientSleepable>(1);
    factory.RegisterPool<ServerNonSleepable>(1);
    factory.RegisterPool<MapExplorerComponent>(64);
    factory.RegisterPool<PhysicsWakerComponent>(32);
    // The ShadowManager gathers these when the scripts generate the static shadows.
    factory.RegisterPool<StaticShadowComponent>(256);
}

// A type may be in several passes: AnimStateComponent is in the static, normal and paused ones. A
// type without a line here, such as LightComponent, has a pool but gets no visit from these
// registrations.
void GloamreachSim::RegisterUpdatePasses() {
    constexpr bool kAwakeOnly = true;
    constexpr bool kAll = false;
    cEntityManager& manager = *GetEntityManager();
    manager.RegisterForWallUpdate(TransformComponent::kComponentID, kAwakeOnly);
    // Once per pass, not per component: the entities whose network variables changed.
    manager.RegisterForWallUpdate(cNetworkComponent::kComponentID, kAwakeOnly, &cNetworkComponent::ComponentWallUpdate);
    manager.RegisterForWallUpdate(ShardNetworkComponent::kComponentID, kAwakeOnly);
    // kAll takes in sleeping components too; under kAwakeOnly a marker that sleeps would be passed
    // over until it woke.
    manager.RegisterForWallUpdate(ClientSleepable::kComponentID, kAll);
    manager.RegisterForWallUpdate(MiniMapComponent::kComponentID, kAwakeOnly);
    manager.RegisterForWallUpdate(MapExplorerComponent::kComponentID, kAwakeOnly);

    manager.RegisterForStaticUpdate(AnimStateComponent::kComponentID, kAwakeOnly);

    // Physics leads the normal update, so the types registered after it run on what physics left
    // behind in the same pass.
    manager.RegisterForUpdate(PhysicsComponent::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(AnimStateComponent::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(cLightWatcherComponent::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(WaveComponent::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(PathfinderComponent::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(VFXEffectComponent::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(ParticleEmitterComponent::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(TextEditWidget::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(GroundCreepComponent::kComponentID, kAwakeOnly);
    manager.RegisterForUpdate(RoadManagerComponent::kComponentID, kAwakeOnly);
    // Visited asleep or awake, and last in this pass, after the types above have had their turn.
    manager.RegisterForUpdate(PhysicsWakerComponent::kComponentID, kAll);

    manager.RegisterForPostUpdate(FollowerComponent::kComponentID, kAwakeOnly);
    manager.RegisterForPostUpdate(cSoundEmitterComponent::kComponentID, kAwakeOnly);
    manager.RegisterForPostUpdate(ClientSleepable::kComponentID, kAll);

    // Just these two types are registered for the paused pass; physics, paths and effects are not
    // visited by it.
    manager.RegisterForPausedUpdate(AnimStateComponent::kComponentID, kAwakeOnly);
    manager.RegisterForPausedUpdate(DebugRenderComponent::kComponentID, kAwakeOnly);
}
