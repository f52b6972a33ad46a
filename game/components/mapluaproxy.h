#pragma once
// The script class Map: what a world script does with the world map (Entity:AddMap). It sizes the
// map, loads or fills its grids (the tile, tile data and node-id grids also as text), registers
// ground layers, finalises the map, changes tiles during play and queries tiles and points.
#include <span>

#include "game/components/mapcomponent.h"
#include "simlib/componentluaproxy.h"

class MapLuaProxy : public ComponentLuaProxy {
public:
    using Component = MapComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "Map";
    static std::span<const LuaBinderMethod<MapLuaProxy>> Methods();
};
