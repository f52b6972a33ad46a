#pragma once
// The script class MapLayerManager (Entity:AddMapLayerManager): creates and releases the world's
// ground layers, sets their colours and the sample style of layers made afterwards.
#include <span>

#include "game/components/maplayermanagercomponent.h"
#include "simlib/componentluaproxy.h"

class MapLayerManagerLuaProxy : public ComponentLuaProxy {
public:
    using Component = MapLayerManagerComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "MapLayerManager";
    static std::span<const LuaBinderMethod<MapLayerManagerLuaProxy>> Methods();
};
