#pragma once
// A replicated object as the replica manager drives it: the answers it gives to the manager's
// questions (construct it at this connection? destroy it there? serialize it this tick?), its
// construction and update bits, and the records the manager passes with them. The manager
// itself (which connections exist, the per-user update lists, the send loop) lives above this
// layer and hears of an object through ReplicaManagerLink; everything here is the object's side
// of the conversation, so tests call it directly.
#include <cstdint>

#include "transport/bitstream.h"
#include "transport/gettime.h"
#include "transport/networkidmanager.h"
#include "transport/packetpriority.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

namespace RakNet {

// Output and input channels per update; an object writes its update into one of them.
inline constexpr int RM3_NUM_OUTPUT_BITSTREAM_CHANNELS = 16;

enum RM3ConstructionState {
    RM3CS_SEND_CONSTRUCTION = 0,
    RM3CS_ALREADY_EXISTS_REMOTELY = 1,
    RM3CS_ALREADY_EXISTS_REMOTELY_DO_NOT_CONSTRUCT = 2,
    RM3CS_NEVER_CONSTRUCT = 3,
    RM3CS_NO_ACTION = 4,
};

enum RM3DestructionState {
    RM3DS_SEND_DESTRUCTION = 0,
    RM3DS_DO_NOT_QUERY_DESTRUCTION = 1,
    RM3DS_NO_ACTION = 2,
};

enum RM3ActionOnPopConnection {
    RM3AOPC_DO_NOTHING = 0,
    RM3AOPC_DELETE_REPLICA = 1,
    RM3AOPC_DELETE_REPLICA_AND_BROADCAST_DESTRUCTION = 2,
};

enum RM3QuerySerializationResult {
    RM3QSR_CALL_SERIALIZE = 0,
    RM3QSR_DO_NOT_CALL_SERIALIZE = 1,
    RM3QSR_NEVER_CALL_SERIALIZE = 2,
};

enum RM3SerializationResult {
    RM3SR_BROADCAST_IDENTICALLY = 0,
    RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION = 1,
    RM3SR_SERIALIZED_UNIQUELY = 2,
    RM3SR_SERIALIZED_ALWAYS = 3,
    RM3SR_SERIALIZED_ALWAYS_IDENTICALLY = 4,
    RM3SR_DO_NOT_SERIALIZE = 5,
    RM3SR_NEVER_SERIALIZE_FOR_THIS_CONNECTION = 6,
};

// One remote system as the replica manager knows it.
class Connection_RM3 {
public:
    explicit Connection_RM3(const RakNetGUID& guid, const SystemAddress& address = UNASSIGNED_SYSTEM_ADDRESS)
        : mGUID(guid), mAddress(address) {}
    virtual ~Connection_RM3() = default;
    const RakNetGUID& GetRakNetGUID() const { return mGUID; }
    const SystemAddress& GetSystemAddress() const { return mAddress; }

private:
    RakNetGUID mGUID;
    SystemAddress mAddress;
};

class Replica3;

// What the replica manager hears from an object it holds: a changed sleep mask (bit i set:
// asleep for the user in slot i) and the object's end.
class ReplicaManagerLink {
public:
    virtual void SetReplicaSleepMask(Replica3* replica, uint64_t mask, uint64_t changed) = 0;
    // From the object's destructor: only its identity and address may be used.
    virtual void OnReplicaDestroyed(Replica3* replica) = 0;
    // An object that reports its changes (Replica3::ReportChanged) changed something its answers
    // depend on.
    virtual void OnReplicaChanged(Replica3* replica) = 0;
    // Only what its update carries changed, not where it may exist: a manager that tells the two
    // apart asks again only the users holding it.
    virtual void OnReplicaUpdateChanged(Replica3* replica) { OnReplicaChanged(replica); }

protected:
    ~ReplicaManagerLink() = default;
};

// How one output channel goes out.
struct PRO {
    PacketPriority priority = HIGH_PRIORITY;
    PacketReliability reliability = RELIABLE_ORDERED;
    char orderingChannel = 0;
    uint32_t sendReceipt = 0;
};

struct SerializeParameters {
    BitStream outputBitstream[RM3_NUM_OUTPUT_BITSTREAM_CHANNELS];
    PRO pro[RM3_NUM_OUTPUT_BITSTREAM_CHANNELS];
    Connection_RM3* destinationConnection = nullptr;
    // When the object was last serialized to this connection; 0 when never.
    Time whenLastSerialized = 0;
    Time curTime = 0;
};

struct DeserializeParameters {
    BitStream serializationBitstream[RM3_NUM_OUTPUT_BITSTREAM_CHANNELS];
    bool bitstreamWrittenTo[RM3_NUM_OUTPUT_BITSTREAM_CHANNELS] = {};
    Time timeStamp = 0;
    Connection_RM3* sourceConnection = nullptr;
};

class Replica3 : public NetworkIDObject {
public:
    ~Replica3() override {
        if (mReplicaManager) mReplicaManager->OnReplicaDestroyed(this);
    }

    // The kind of object, written first so that the remote allocator knows what to build.
    virtual void WriteAllocationID(Connection_RM3* destination, BitStream* out) const = 0;
    virtual RM3ConstructionState QueryConstruction(Connection_RM3* destination) = 0;
    virtual RM3DestructionState QueryDestruction(Connection_RM3* destination) = 0;
    virtual bool QueryRemoteConstruction(Connection_RM3* source) = 0;
    virtual bool QueryRelayDestruction(Connection_RM3* source) const = 0;
    virtual void SerializeConstruction(BitStream* out, Connection_RM3* destination) = 0;
    virtual bool DeserializeConstruction(BitStream* in, Connection_RM3* source) = 0;
    // After a construction from the source was accepted.
    virtual void PostDeserializeConstruction(BitStream* in, Connection_RM3* source) {}
    virtual void SerializeConstructionExisting(BitStream* out, Connection_RM3* destination) {}
    virtual void DeserializeConstructionExisting(BitStream* in, Connection_RM3* source) {}
    // A destruction carries nothing and is always accepted.
    virtual void SerializeDestruction(BitStream* out, Connection_RM3* destination) {}
    virtual bool DeserializeDestruction(BitStream* in, Connection_RM3* source) { return true; }
    virtual RM3ActionOnPopConnection QueryActionOnPopConnection(Connection_RM3* dropped) const = 0;
    virtual void OnPoppedConnection(Connection_RM3* dropped) {}
    virtual void DeallocReplica(Connection_RM3* source) = 0;
    virtual RM3QuerySerializationResult QuerySerialization(Connection_RM3* destination) = 0;
    // Once per serialization tick, after the tick's updates went out, for each object serialized
    // in it.
    virtual void OnUserReplicaPreSerializeTick() {}
    virtual RM3SerializationResult Serialize(SerializeParameters* parameters) = 0;
    virtual void OnSerializeTransmission(BitStream* out, Connection_RM3* destination, uint32_t channel, Time timestamp,
                                         bool isFirst) {}
    virtual void Deserialize(DeserializeParameters* parameters) = 0;
    virtual void PreDestruction(Connection_RM3* source) {}

    // The object's type for diagnostics, and whether it is on its way out.
    virtual const char* GetReplicaName() const = 0;
    virtual bool IsReplicaRetired() const = 0;

    // A new sleep mask with the bits that changed: the manager that holds the object moves it
    // between its per-user lists at once; without one the changes wait for the manager that
    // takes the object up (TakeReportedSleepChanges).
    void ReportSleepMask(uint64_t mask, uint64_t changed) {
        mReportedSleepMask = mask;
        if (mReplicaManager) {
            mReplicaManager->SetReplicaSleepMask(this, mask, changed);
            return;
        }
        mReportedSleepChanges |= changed;
    }
    uint64_t TakeReportedSleepChanges() {
        const uint64_t changed = mReportedSleepChanges;
        mReportedSleepChanges = 0;
        return changed;
    }
    ReplicaManagerLink* GetReplicaManager() const { return mReplicaManager; }

    // An object that reports every change of what its answers depend on lets the manager stop
    // asking it: one that reports scope changes is not asked again for construction after "not
    // yet", nor for destruction after "keep it", until it reports a change or something of the
    // user changes; one that reports update changes is not asked for an update after "nothing"
    // (nor given its end-of-tick call, which must then have nothing to do) until it reports one.
    void ReportChanged() {
        if (mReplicaManager) mReplicaManager->OnReplicaChanged(this);
    }
    void ReportUpdateChanged() {
        if (mReplicaManager) mReplicaManager->OnReplicaUpdateChanged(this);
    }
    void SetReplicaManager(ReplicaManagerLink* manager) { mReplicaManager = manager; }

    // Shared with the replica manager: the sleep mask the object last reported, the bits that
    // changed since the manager last took them (it moves the object between its per-user update
    // lists by them), and the mark of an object that waits for its end-of-tick call.
    uint64_t mReportedSleepMask = 0;
    uint64_t mReportedSleepChanges = 0;
    bool mPendingTickCall = false;
    bool mReportsScopeChanges = false;
    bool mReportsUpdateChanges = false;
    // The user slots for which it waits, parked, for a change before it is asked for
    // construction again.
    uint64_t mParkedSlots = 0;
    // The manager's own record of the object, found without a search on every user's walk (the
    // replica manager keeps there the update that every user gets alike); null without one.
    void* mManagerRecord = nullptr;

private:
    ReplicaManagerLink* mReplicaManager = nullptr;
};

}  // namespace RakNet
