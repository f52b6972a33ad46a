#include "simlib/sleepmarkers.h"

#include <vector>

#include "game/components/networkcomponent.h"
#include "networklib/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

namespace {
void KeepChildrenAwake(cEntityManager& manager, Entity* entity, uint64_t mask, bool server) {
    // Waking runs script callbacks that may re-parent: walk a copy.
    const std::vector<Entity*> children = entity->GetChildren();
    for (Entity* child : children) {
        auto* network = child->GetComponent<cNetworkComponent>();
        if (!network) continue;
        manager.SetEntitySleeping(child, false);
        if (server) network->SetNetSleepMask(false, mask);
        KeepChildrenAwake(manager, child, mask, server);
    }
}
}  // namespace

uint64_t GetAwakeUserMask(const cNetworkManager* net) {
    uint64_t mask = 0;
    if (net)
        for (const cNetworkManager::User& user : net->GetUsers())
            if (user.mPlayerEntity) mask |= user.mUserBit;
    return mask;
}

void ServerNonSleepable::KeepAwake(uint64_t mask) {
    Entity* entity = GetEntity();
    if (!entity || !entity->GetSimulation() || !entity->GetSimulation()->GetEntityManager()) return;
    const cNetworkManager* net = entity->GetSimulation()->GetNetworkManager();
    const bool server = net && net->IsServer();
    if (server)
        if (auto* network = entity->GetComponent<cNetworkComponent>()) network->SetNetSleepMask(false, mask);
    KeepChildrenAwake(*entity->GetSimulation()->GetEntityManager(), entity, mask, server);
}

void ClientSleepable::PostUpdate() {
    Entity* entity = GetEntity();
    cNetworkManager* net = entity && entity->GetSimulation() ? entity->GetSimulation()->GetNetworkManager() : nullptr;
    if (!net || !net->IsClient()) return;
    cSleepPredicate& predicate = net->IsServer() ? net->GetServerSleepPredicate() : net->GetClientSleepPredicate();
    predicate.Setup(entity->GetSimulation(), false);
    predicate.Execute(entity);
}
