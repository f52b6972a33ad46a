// The network manager's side of replication: its replica manager's cadence from the tick rate,
// the host's entities and client objects joining and leaving the replica manager, the player
// colours of a hosted game, and entities found by network id.
#include <algorithm>

#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/hosting/playercolourpool.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/entityreplication.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "transport/messageidentifiers.h"
#include "transport/rakpeer.h"
#include "util/event.h"

namespace {
// The simulation's ticks per second.
constexpr uint32_t kSimulationTicksPerSecond = 30;
// The game's frame time in milliseconds.
constexpr float kFrameMs = 1000.0f / 60.0f;
}  // namespace

void cNetworkManager::ApplyTickRateToReplication() {
    if (!mReplicaManager) return;
    uint32_t rate = static_cast<uint32_t>(mTickRate);
    uint32_t clientInterval = 0;
    uint32_t updates = 0;
    uint32_t interval = 0;
    if (mIsServer) {
        updates = rate;
        interval = 1000 / rate;
        rate = 0;
    } else {
        clientInterval = 1000 / rate;
        if (static_cast<float>(clientInterval) <= kFrameMs) rate = clientInterval = 0;
        updates = 10;
        interval = 100;
    }
    const uint32_t ticks = kSimulationTicksPerSecond % updates == 0 ? kSimulationTicksPerSecond / updates : 0;
    mReplicaManager->SetAutoSerializeInterval(interval);
    mReplicaManager->SetSerializeEveryNTicks(static_cast<uint8_t>(ticks));
    mReplicaManager->SetClientSendInterval(clientInterval);
    NET_LOG("Network tick rate: U=%u(%u), D=%u", updates, ticks, rate);
}

void cNetworkManager::ReferenceReplica(Entity* entity) {
    if (!mIsServer || !entity) return;
    if (auto* replica = dynamic_cast<RakNet::Replica3*>(entity->GetNetworkComponent()))
        mReplicaManager->Reference(replica);
}

Entity* cNetworkManager::GetEntityByNetworkID(uint64_t networkId) const {
    auto* component = dynamic_cast<cComponent*>(mReplicaManager->GetReplicaByNetworkID(networkId));
    Entity* entity = component ? component->GetEntity() : nullptr;
    return entity && !entity->IsRetired() ? entity : nullptr;
}

uint64_t cNetworkManager::GetEntityNetworkID(uint32_t entityGuid) const {
    cEntityManager* entities = mSimulation ? mSimulation->GetEntityManager() : nullptr;
    const Entity* entity = entities ? entities->GetEntityByGUID(entityGuid) : nullptr;
    // The unassigned id is all ones: -1.
    return entity ? ::GetEntityNetworkID(entity) : RakNet::UNASSIGNED_NETWORK_ID;
}

uint32_t cNetworkManager::GetEntityGUIDByNetworkID(uint64_t networkId) const {
    const Entity* entity = GetEntityByNetworkID(networkId);
    return entity ? entity->GetGUID() : 0;
}

void cNetworkManager::MarkPlayerDataChanged() {
    if (mHostedData) mHostedData->mPlayersDirty = true;
}

void cNetworkManager::CloseTooSlowConnection(const RakNet::RakNetGUID& guid, uint64_t waitingBytes,
                                             uint64_t carriedBytes, uint64_t carriedMs) {
    if (!mPeer) return;
    const RakNet::SystemAddress address = mPeer->GetSystemAddressFromGuid(guid);
    NET_LOG(
        "[Warning] The link to %s <%s> is too slow for this server: %llu bytes wait to leave for it, and it carried "
        "%llu bytes in the last %.1f s; it is closed",
        address.ToString().c_str(), guid.ToString().c_str(), static_cast<unsigned long long>(waitingBytes),
        static_cast<unsigned long long>(carriedBytes), static_cast<double>(carriedMs) / 1000.0);
    mPeer->CloseConnectionAtOnce(RakNet::AddressOrGUID(guid), RakNet::ID_CONNECTION_TOO_SLOW);
}

void cNetworkManager::OnClientObjectRegistered(cNetworkClientObject2& client) {
    // Made pending for every slot: each user gets it once its setup is complete.
    mReplicaManager->Reference(&client, ~uint64_t{0});
    // A dedicated server's own entry stands for no player: no colour of the players' goes to it.
    if (!IsHostEntry(client.GetOwner())) client.AcquireColour(false);
}

void cNetworkManager::OnClientObjectLeaving(cNetworkClientObject2& client) {
    if (mIsServer) {
        if (Entity* player = client.GetPlayerEntity()) {
            if (cEventDispatcher* dispatcher = mGame ? mGame->GetSecondEventDispatcher() : nullptr) {
                cEvent event;
                event.type = kEventPlayerLeft;
                event.mValue = static_cast<int32_t>(player->GetGUID());
                event.mLeftCleanly = client.HasLeftCleanly();
                dispatcher->Dispatch(event);
            }
            client.SetPlayerEntity(nullptr);
        }
        if (!(client.GetPendingSetup() & cNetworkClientObject2::kSetupUserId) && mColourPool)
            mColourPool->ReleaseColour(client.GetListing().GetColour());
    }
    mReplicaManager->ReleaseClientSlot(client.GetClientSlotBit());
}
