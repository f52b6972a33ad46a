#pragma once
// The network role of the process a component's entity runs in, as the networked components ask
// it: through the network service of the entity's simulation.
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"

// Null while the component has no entity in a simulation.
inline NetworkService* NetworkServiceOf(const cComponent& component) {
    const Entity* entity = component.GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    return sim ? &sim->GetNetworkService() : nullptr;
}

inline bool RunsOnServer(const cComponent& component) {
    const NetworkService* net = NetworkServiceOf(component);
    return net && net->IsServer();
}

inline bool RunsOnClient(const cComponent& component) {
    const NetworkService* net = NetworkServiceOf(component);
    return net && net->IsClient();
}
