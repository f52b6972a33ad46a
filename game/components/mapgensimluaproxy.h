#pragma once
// The script class "MapGenSim": the world-generation scripts' layout world (Entity:AddMapGenSim(),
// Ents[guid].MapGenSim). They create it, add nodes and springs, step it and read the nodes back.
#include <span>

#include "game/components/mapgensimcomponent.h"
#include "simlib/componentluaproxy.h"

class MapGenSimLuaProxy : public ComponentLuaProxy {
public:
    using Component = MapGenSimComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "MapGenSim";
    static std::span<const LuaBinderMethod<MapGenSimLuaProxy>> Methods();
};
