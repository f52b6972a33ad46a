/*
 * Ties three components to their Lua classes through static descriptions. Each proxy names its
 * component type, its script class name, its error text and its method table, and takes its
 * constructors from ComponentLuaProxy. No proxy declares data of its own here, so they differ just
 * in these static parts.
 */
#pragma once
// The script classes of the minimap: "MiniMap" (Entity:AddMiniMap()), "MiniMapEntity"
// (Entity:AddMiniMapEntity()) and "MapExplorer" (Entity:AddMapExplorer()), each kept as the
// field of its name in Ents[guid].
#include <span>

#include "game/components/mapexplorercomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/minimapentitycomponent.h"
#include "simlib/componentluaproxy.h"

class MiniMapLuaProxy : public ComponentLuaProxy {
public:
    using Component = MiniMapComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "MiniMap";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    // A span does not own its entries, so the table behind it must outlive the call, as a static
    // array does.
    static std::span<const LuaBinderMethod<MiniMapLuaProxy>> Methods();
};

class MiniMapEntityLuaProxy : public ComponentLuaProxy {
public:
    using Component = MiniMapEntityComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "MiniMapEntity";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<MiniMapEntityLuaProxy>> Methods();
};

class MapExplorerLuaProxy : public ComponentLuaProxy {
public:
    using Component = MapExplorerComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "MapExplorer";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<MapExplorerLuaProxy>> Methods();
};
