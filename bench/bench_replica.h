#pragma once
// A replica for the replication benchmarks: constructed at every user and never destroyed, with
// a four-byte construction and an update of twelve bytes. Whether it has an update to send is
// the benchmark's (Changed); the rest of what the replica manager asks is answered alike.
#include <cstdint>

#include "transport/replica3.h"

namespace benchsupport {

class StandingReplica : public RakNet::Replica3 {
public:
    void WriteAllocationID(RakNet::Connection_RM3*, RakNet::BitStream* out) const override { out->Write(false); }
    RakNet::RM3ConstructionState QueryConstruction(RakNet::Connection_RM3*) override {
        return RakNet::RM3CS_SEND_CONSTRUCTION;
    }
    RakNet::RM3DestructionState QueryDestruction(RakNet::Connection_RM3*) override { return RakNet::RM3DS_NO_ACTION; }
    bool QueryRemoteConstruction(RakNet::Connection_RM3*) override { return true; }
    bool QueryRelayDestruction(RakNet::Connection_RM3*) const override { return false; }
    void SerializeConstruction(RakNet::BitStream* out, RakNet::Connection_RM3*) override { out->Write(uint32_t{7}); }
    bool DeserializeConstruction(RakNet::BitStream*, RakNet::Connection_RM3*) override { return true; }
    RakNet::RM3ActionOnPopConnection QueryActionOnPopConnection(RakNet::Connection_RM3*) const override {
        return RakNet::RM3AOPC_DO_NOTHING;
    }
    void DeallocReplica(RakNet::Connection_RM3*) override {}
    RakNet::RM3QuerySerializationResult QuerySerialization(RakNet::Connection_RM3*) override {
        return RakNet::RM3QSR_CALL_SERIALIZE;
    }
    RakNet::RM3SerializationResult Serialize(RakNet::SerializeParameters* parameters) override {
        if (!Changed() && parameters->whenLastSerialized != 0) return RakNet::RM3SR_DO_NOT_SERIALIZE;
        parameters->outputBitstream[0].Write(uint32_t{1});
        parameters->outputBitstream[0].Write(uint64_t{2});
        return RakNet::RM3SR_BROADCAST_IDENTICALLY_FORCE_SERIALIZATION;
    }
    void Deserialize(RakNet::DeserializeParameters*) override {}
    const char* GetReplicaName() const override { return "bench"; }
    bool IsReplicaRetired() const override { return false; }

protected:
    // Whether the replica has an update to send this pass (one it never sent, it sends anyway).
    virtual bool Changed() const { return false; }
};

}  // namespace benchsupport
