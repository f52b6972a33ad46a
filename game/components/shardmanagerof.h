#pragma once
// The shard manager of the network manager that serves a component's world: the one the
// cluster's components register with.
#include "game/components/componentnetwork.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/manager/networkmanager.h"

// Null while the component has no entity in a simulation served by a network manager.
inline cShardManager* ShardManagerOf(const cComponent& component) {
    auto* network = dynamic_cast<cNetworkManager*>(NetworkServiceOf(component));
    return network ? &network->GetShardManager() : nullptr;
}
