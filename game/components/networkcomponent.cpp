#include "game/components/networkcomponent.h"

#include "networklib/networkmanager.h"
#include "simlib/entitymanager.h"
#include "simlib/netvar.h"
#include "simlib/simulation.h"

void cNetworkComponent::ComponentWallUpdate(cEntityManager& manager, float) {
    const Simulation* sim = manager.GetSimulation();
    const cNetworkManager* network = sim ? sim->GetNetworkManager() : nullptr;
    FlushNetVarDirtyEntities(network && network->IsServer());
}
