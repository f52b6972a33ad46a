#pragma once
// The replication channel of a networked component (the component answers it from
// GetNetworkSerializable). The Network component writes one channel per such component after
// the entity's own state and calls the pristine operations when the scripts make the entity's
// state the baseline of full updates.
namespace RakNet {
class BitStream;
}

class NetworkSerializable {
public:
    virtual ~NetworkSerializable() = default;

    // True: the channel length is sent in 32 bits; false: in 16.
    virtual bool HasLargeNetChannel() const { return false; }
    // Appends the channel (everything since the last pristine mark when full); false when it
    // wrote nothing.
    virtual bool Serialize(RakNet::BitStream& out, bool full) { return false; }
    // Applies a channel; false on a read error.
    virtual bool Deserialize(RakNet::BitStream& in) { return true; }
    // The server ends a network tick.
    virtual void ClearDirty() {}
    // The current state becomes the baseline: on the server, and on a client.
    virtual void SetPristine() {}
    virtual void SetClientPristine() {}
};
