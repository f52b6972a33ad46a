#pragma once
// The script class "Pathfinder": scripts wall off path tiles of the world, test lines of travel
// and submit and poll time-sliced path searches (Entity:AddPathfinder(), Ents[guid].Pathfinder).
#include <span>

#include "game/components/pathfindercomponent.h"
#include "simlib/componentluaproxy.h"

class PathfinderLuaProxy : public ComponentLuaProxy {
public:
    using Component = PathfinderComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "Pathfinder";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<PathfinderLuaProxy>> Methods();
};

// The options table at the index: nil, absent or not a table means none; a key naming an option
// must hold a boolean (anything else raises a script error), other keys are skipped.
PathSearchOptions ReadPathSearchOptions(lua_State* L, int index);
