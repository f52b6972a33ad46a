#pragma once
// The replication channel of a networked component (the component answers it from
// GetNetworkSerializable). The Network component writes one channel per such component after
// the entity's own state and calls the pristine operations when the scripts make the entity's
// state the baseline of full updates.
#include <type_traits>

namespace RakNet {
class BitStream;
}
class cComponent;

// Tells the entity of the component (when it has a Network component) that what it replicates
// may have changed.
void ReportReplicatedChange(const cComponent* component);

// The dirty bits of a channel, which tell the entity when they stop being clear: a channel kept
// in these writes an update only when they are set, so the first bit set is the change its
// replica must hear of (later ones find it asked already, and the end of the tick clears them).
template <class Bits>
class ReportedDirtyBits {
    static_assert(std::is_unsigned_v<Bits>);

public:
    explicit ReportedDirtyBits(const cComponent* owner) : mOwner(owner) {}
    // Belongs to one component: copying would report to the wrong one.
    ReportedDirtyBits(const ReportedDirtyBits&) = delete;
    ReportedDirtyBits& operator=(const ReportedDirtyBits&) = delete;

    operator Bits() const { return mBits; }
    ReportedDirtyBits& operator=(Bits bits) {
        Set(bits);
        return *this;
    }
    ReportedDirtyBits& operator|=(Bits bits) {
        Set(static_cast<Bits>(mBits | bits));
        return *this;
    }
    ReportedDirtyBits& operator&=(Bits bits) {
        mBits &= bits;
        return *this;
    }
    // Toggled state: two changes cancel.
    ReportedDirtyBits& operator^=(Bits bits) {
        Set(static_cast<Bits>(mBits ^ bits));
        return *this;
    }

private:
    void Set(Bits bits) {
        if (mBits == 0 && bits != 0) ReportReplicatedChange(mOwner);
        mBits = bits;
    }

    const cComponent* mOwner;
    Bits mBits = 0;
};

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
    // True when every change to what Serialize(out, false) writes reaches the entity's replica
    // (ReportReplicatedChange, ReportedDirtyBits) before the next update; then an entity whose
    // channels all do is not asked for an update until one reports.
    virtual bool ReportsChanges() const { return false; }
};
