#pragma once
// The script class TwitchOptions (Entity:AddTwitchOptions()): the broadcast-streaming service's
// queries and switches. A call on anything but a TwitchOptions handle raises "Bad argument
// supplied.".
#include <span>

#include "game/components/twitchcomponent.h"
#include "simlib/componentluaproxy.h"

class TwitchOptionsLuaProxy : public ComponentLuaProxy {
public:
    using Component = TwitchComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "TwitchOptions";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<TwitchOptionsLuaProxy>> Methods();
};
