#pragma once
// The script class "DebugRender": scripts draw labels, lines, circles, boxes, triangles and
// polygons for debugging on their entity (Entity:AddDebugRender(), Ents[guid].DebugRender).
// Colours are four numbers 0..1.
#include <span>

#include "game/components/debugrendercomponent.h"
#include "simlib/componentluaproxy.h"

class DebugRenderLuaProxy : public ComponentLuaProxy {
public:
    using Component = DebugRenderComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "DebugRender";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<DebugRenderLuaProxy>> Methods();
};
