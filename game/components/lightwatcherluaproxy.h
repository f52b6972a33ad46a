#pragma once
// The script class "LightWatcher": scripts read whether their entity stands in light, for how
// long, where the light comes from, and set the thresholds of the switch (Entity:AddLightWatcher(),
// Ents[guid].LightWatcher).
#include <span>

#include "game/components/lightwatchercomponent.h"
#include "simlib/componentluaproxy.h"

class LightWatcherLuaProxy : public ComponentLuaProxy {
public:
    using Component = cLightWatcherComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "LightWatcher";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<LightWatcherLuaProxy>> Methods();
};
