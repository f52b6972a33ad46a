#pragma once
// The script class GraphicsOptions (Entity:AddGraphicsOptions()): the options screen's access to
// the displays and their modes, windowed and fullscreen, the small-textures setting and the
// stencil and light-map switches. Everything goes through the owning simulation's game to its
// window manager and passes; without a game or a window the queries answer as a program with no
// displays. A call on anything but a GraphicsOptions handle raises "Bad argument supplied.".
#include <span>

#include "game/components/graphicsoptions.h"
#include "simlib/componentluaproxy.h"

class GraphicsOptionsLuaProxy : public ComponentLuaProxy {
public:
    using Component = GraphicsOptions;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "GraphicsOptions";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<GraphicsOptionsLuaProxy>> Methods();
};
