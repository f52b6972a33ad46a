#include "game/components/networkcomponent.h"

#include "simlib/entitymanager.h"
#include "simlib/netvar.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"

void cNetworkComponent::ComponentWallUpdate(cEntityManager& manager, float) {
    const Simulation* sim = manager.GetSimulation();
    FlushNetVarDirtyEntities(sim && sim->GetNetworkService().IsServer());
}
