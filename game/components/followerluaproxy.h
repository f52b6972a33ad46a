#pragma once
// The script class "Follower": an entity rides on a symbol of a leader entity's animation
// (Entity:AddFollower(), Ents[guid].Follower).
#include <span>

#include "game/components/followercomponent.h"
#include "simlib/componentluaproxy.h"

class FollowerLuaProxy : public ComponentLuaProxy {
public:
    using Component = FollowerComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "Follower";
    static std::span<const LuaBinderMethod<FollowerLuaProxy>> Methods();
};
