/*
 * Carries one entity's network variables from the master world to the others. On the master
 * WallUpdate() serializes a delta at a limited rate and hands it to the shard manager. The
 * ShardWorldData methods serve that manager in turn, writing the entity's state on request or
 * applying a received one to it.
 */
#include "game/components/shardnetworkcomponent.h"

#include "game/components/shardmanagerof.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"

ShardNetworkComponent::~ShardNetworkComponent() {
    if (mShards && mShards->GetWorldDataComponent() == this) mShards->SetWorldDataComponent(nullptr);
}

void ShardNetworkComponent::OnAttached() {
    Simulation* sim = GetEntity()->GetSimulation();
    SIM_ASSERT_TEXT(sim && sim->GetNetworkService().IsServer(), "GetNetworkManager().IsServer()");
    mShards = ShardManagerOf(*this);
    if (mShards) mShards->SetWorldDataComponent(this);
}

void ShardNetworkComponent::WallUpdate(float) {
    Entity* entity = GetEntity();
    const int32_t role = mShards ? mShards->GetRole() : cShardManager::kDisabled;
    // Without a shard manager the role counts as disabled, so a lone world still flushes its
    // variables. In any other role than these two nothing is flushed here.
    if (role == cShardManager::kMaster || role == cShardManager::kDisabled) entity->FlushLocalDirtyNetVars();
    if (role != cShardManager::kMaster) return;

    const uint32_t tick = entity->GetSimulation()->GetStaticTickTime().ticks;
    // Several wall updates can fall within one static tick; only the first of them goes on.
    if (tick == mLastStaticTick) return;
    mLastStaticTick = tick;
    // Every second static tick at most: the secondaries need the state, not each step of it.
    if (mSendCountdown > 1) {
        --mSendCountdown;
        return;
    }
    // From 0 the first tick sends and sets 2, the next only lowers it to 1, and the third sends
    // again.
    mSendCountdown = 2;
    RakNet::BitStream delta;
    entity->Serialize(delta, false);
    if (delta.GetNumberOfBitsUsed() > 0) mShards->SendLuaWorldDataPacket(delta, true, 0);
    entity->CollectNetDirtyFlags();
}

bool ShardNetworkComponent::IsWorldReady() const { return GetEntity() && !GetEntity()->IsRetired(); }

void ShardNetworkComponent::SerializeWorldData(RakNet::BitStream& out, bool allFields) {
    if (allFields) GetEntity()->MarkAllNetVarsDirty();
    GetEntity()->Serialize(out, allFields);
}

void ShardNetworkComponent::DeserializeWorldData(RakNet::BitStream& in) { GetEntity()->Deserialize(in); }
