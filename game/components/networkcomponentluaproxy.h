#pragma once
// The script class "Network": scripts read an entity's network id and classify it to one user,
// and read and change the player listing of the entity's owner (Entity:AddNetwork(),
// Ents[guid].Network). The listing setters only mark the listing changed; the player list's
// replication carries the change to the clients.
#include <span>

#include "game/components/networkcomponent.h"
#include "simlib/componentluaproxy.h"

class NetworkComponentLuaProxy : public ComponentLuaProxy {
public:
    using Component = cNetworkComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "Network";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<NetworkComponentLuaProxy>> Methods();
};
