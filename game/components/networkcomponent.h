#pragma once
// The Network component: the replica of an entity the server sends to its users. It decides to
// which users the entity is constructed and destroyed, writes the entity's update (the entity's
// own channel, then one length-prefixed channel per networked component) once per tick and kind,
// hands each channel of an arriving update to its reader, and holds the entity's owner, its
// per-user sleep mask and its classified target. It also runs the seamless swap of a player's
// entity.
#include <cstdint>
#include <vector>

#include "simlib/component.h"
#include "simlib/networkowner.h"
#include "simlib/networkservice.h"
#include "transport/bitstream.h"
#include "transport/replica3.h"

class cEntityManager;
class NetworkSerializable;

class cNetworkComponent : public cComponent, public RakNet::Replica3, public NetworkOwner {
public:
    static constexpr uint32_t kComponentID = 0x64D5C3EE;  // "Network"
    // Entities with this tag are players' entities.
    static constexpr uint32_t kTagPlayer = 0x383225A1;

    cNetworkComponent();
    ~cNetworkComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Network"; }
    void GetDebugString(StringBuilder& builder) override;

    // --- Owner, sleep mask, classified target ---
    void SetOwner(uint64_t owner) override { SetOwner(RakNet::RakNetGUID(owner)); }
    void SetOwner(const RakNet::RakNetGUID& owner);
    uint64_t GetOwner() const override { return mOwner.g; }
    const RakNet::RakNetGUID& GetOwnerGUID() const { return mOwner; }
    // The owner's record among the connected users, or null.
    const NetworkService::User* GetOwnerClient() const;
    uint64_t GetNetworkID() const override;
    void SetClassifiedTarget(const RakNet::RakNetGUID& target);
    const RakNet::RakNetGUID& GetClassifiedTarget() const { return mClassifiedTarget; }
    // Bit i set: asleep for the user with sleep bit i. With maskIsAsleep clear the mask lists
    // the users the entity is awake for.
    void SetNetSleepMask(bool maskIsAsleep, uint64_t mask) override;
    uint64_t GetNetSleepMask() const override { return mNetSleepMask; }
    void SetNetSleepBits(bool set, uint64_t bits);
    bool HasNetworkFlag(uint64_t mask) const { return (mNetSleepMask & mask) != 0; }
    bool HasAllNetworkFlags(uint64_t mask) const { return (mNetSleepMask & mask) == mask; }

    // Whether the entity may exist at that user.
    bool IsRelevantTo(const RakNet::RakNetGUID& user, uint64_t userSleepBit) const;
    bool IsRelevantToGUID(const RakNet::RakNetGUID& user) const;
    bool IsRelevantToClient(uint64_t user) const override { return IsRelevantToGUID(RakNet::RakNetGUID(user)); }
    void OnReplicatedStateChanged() override;
    void OnReplicatedUpdateChanged() override;
    void HandleSeamlessPlayerSwap(const RakNet::RakNetGUID& owner);
    void HandleSeamlessPlayerSwap(uint64_t owner) override { HandleSeamlessPlayerSwap(RakNet::RakNetGUID(owner)); }

    // The Network type's handler of the wall pass, once per pass: on the server, every entity
    // whose network variables changed since the last pass pushes their events; elsewhere the
    // list of those entities is only emptied.
    static void ComponentWallUpdate(cEntityManager& manager, float dt);

    // --- Replica ---
    void WriteAllocationID(RakNet::Connection_RM3* destination, RakNet::BitStream* out) const override;
    RakNet::RM3ConstructionState QueryConstruction(RakNet::Connection_RM3* destination) override;
    RakNet::RM3DestructionState QueryDestruction(RakNet::Connection_RM3* destination) override;
    bool QueryRemoteConstruction(RakNet::Connection_RM3* source) override;
    bool QueryRelayDestruction(RakNet::Connection_RM3* source) const override;
    void SerializeConstruction(RakNet::BitStream* out, RakNet::Connection_RM3* destination) override;
    bool DeserializeConstruction(RakNet::BitStream* in, RakNet::Connection_RM3* source) override { return true; }
    RakNet::RM3ActionOnPopConnection QueryActionOnPopConnection(RakNet::Connection_RM3* dropped) const override;
    void DeallocReplica(RakNet::Connection_RM3* source) override;
    RakNet::RM3QuerySerializationResult QuerySerialization(RakNet::Connection_RM3* destination) override;
    void OnUserReplicaPreSerializeTick() override;
    RakNet::RM3SerializationResult Serialize(RakNet::SerializeParameters* parameters) override;
    void Deserialize(RakNet::DeserializeParameters* parameters) override;
    const char* GetReplicaName() const override { return "NetworkComponent"; }
    bool IsReplicaRetired() const override;

    // 0: nothing cached this tick; 1: a full update; 2: a delta.
    uint32_t GetSerializeCacheKind() const { return mSerializeCacheKind; }

private:
    NetworkService* Net() const;
    bool IsServer() const;
    bool IsClient() const;
    bool IsRelevantTo(const RakNet::RakNetGUID& user, uint64_t userSleepBit, int depth) const;
    void ReportSleepMask(uint64_t old);
    // Whether the answers on construction and destruction depend on this entity alone (no
    // parent, platform or leader, whose standing would change them unreported).
    bool ScopeIsOwn() const;
    void BuildUpdate(bool full);
    void ReportOverflow(const char* channel);

    uint64_t mNetSleepMask = 0;
    RakNet::RakNetGUID mOwner;
    RakNet::RakNetGUID mClassifiedTarget;
    RakNet::BitStream mSerializeCache;
    uint32_t mSerializeCacheKind = 0;
    // Channels that did not fit their length field this tick keep their changes for the next.
    bool mEntityChannelDropped = false;
    std::vector<NetworkSerializable*> mDroppedChannels;
    bool mOverflowLogged = false;
};

// One log line for a component's channel that could not be read.
void LogComponentDeserializeError(const cComponent* component, const char* field);
