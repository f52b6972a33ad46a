/*
 * Carries out the sleep policies of the two markers. KeepAwake walks down from its entity, waking
 * networked descendants and, on a server, passing the user mask to their NetworkOwner;
 * GetAwakeUserMask builds such a mask from the connected users. PostUpdate works on clients alone
 * and leaves the decision to the network service's current predicate.
 */
#include "simlib/sleepmarkers.h"

#include <vector>

#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/networkowner.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "simlib/sleeppredicate.h"

namespace {
void KeepChildrenAwake(cEntityManager& manager, Entity* entity, uint64_t mask, bool server) {
    // Waking runs script callbacks that may re-parent: walk a copy.
    const std::vector<Entity*> children = entity->GetChildren();
    for (Entity* child : children) {
        NetworkOwner* network = child->GetNetworkOwner();
        // A child without a NetworkOwner ends the descent on its branch, so networked entities
        // below it are not reached.
        if (!network) continue;
        manager.SetEntitySleeping(child, false);
        if (server) network->SetNetSleepMask(false, mask);
        KeepChildrenAwake(manager, child, mask, server);
    }
}
}  // namespace

uint64_t GetAwakeUserMask(const NetworkService* net) {
    // With players on bits 1 and 4 and a user on bit 2 still without one, the result is 5.
    uint64_t mask = 0;
    if (net)
        for (const NetworkService::User& user : net->GetUsers())
            if (user.mPlayerEntity) mask |= user.mUserBit;
    return mask;
}

void ServerNonSleepable::KeepAwake(uint64_t mask) {
    Entity* entity = GetEntity();
    if (!entity || !entity->GetSimulation() || !entity->GetSimulation()->GetEntityManager()) return;
    const bool server = entity->GetSimulation()->GetNetworkService().IsServer();
    // The marked entity gets only the mask here; SetEntitySleeping is called for its descendants
    // alone.
    if (server)
        if (NetworkOwner* network = entity->GetNetworkOwner()) network->SetNetSleepMask(false, mask);
    KeepChildrenAwake(*entity->GetSimulation()->GetEntityManager(), entity, mask, server);
}

void ClientSleepable::PostUpdate() {
    Entity* entity = GetEntity();
    if (!entity || !entity->GetSimulation()) return;
    NetworkService& net = entity->GetSimulation()->GetNetworkService();
    if (!net.IsClient()) return;
    // A client's predicate (the server's when the process hosts as well).
    cSleepPredicate& predicate = net.GetCurrentSleepPredicate();
    // Setup must precede Execute, since it supplies the simulation and entity manager the decision
    // is applied through.
    predicate.Setup(entity->GetSimulation(), false);
    predicate.Execute(entity);
}
