#pragma once
// The script classes of the entity components known so far. Their methods come with the
// components themselves; until then each class lets the scripts add its component
// (Entity:AddTransform() and so on) and hold a handle to it.
#include "game/components/followercomponent.h"
#include "game/components/lightcomponent.h"
#include "game/components/networkcomponent.h"
#include "game/components/physicswakercomponent.h"
#include "game/components/transformcomponent.h"
#include "simlib/componentluaproxy.h"

inline constexpr char kTransformClassName[] = "Transform";
inline constexpr char kUITransformClassName[] = "UITransform";
inline constexpr char kNetworkClassName[] = "Network";
inline constexpr char kLightClassName[] = "Light";
inline constexpr char kPhysicsWakerClassName[] = "PhysicsWaker";
inline constexpr char kFollowerClassName[] = "Follower";

using TransformLuaProxy = BareComponentLuaProxy<TransformComponent, kTransformClassName>;
using UITransformLuaProxy = BareComponentLuaProxy<UITransformComponent, kUITransformClassName>;
using NetworkComponentLuaProxy = BareComponentLuaProxy<cNetworkComponent, kNetworkClassName>;
using LightLuaProxy = BareComponentLuaProxy<LightComponent, kLightClassName>;
using PhysicsWakerLuaProxy = BareComponentLuaProxy<PhysicsWakerComponent, kPhysicsWakerClassName>;
using FollowerLuaProxy = BareComponentLuaProxy<FollowerComponent, kFollowerClassName>;
