#pragma once
// What the entity core and the sleep code ask of a Network component: its owner, its network id
// and the per-user sleep mask of its replica.
#include <cstdint>

class NetworkOwner {
public:
    static constexpr uint64_t kUnassignedOwner = UINT64_MAX;  // RakNet's unassigned GUID

    virtual ~NetworkOwner() = default;
    virtual void SetOwner(uint64_t owner) = 0;
    // The owner's player is being replaced by this entity: both hear of the swap first.
    virtual void HandleSeamlessPlayerSwap(uint64_t owner) { SetOwner(owner); }
    virtual uint64_t GetOwner() const = 0;
    virtual uint64_t GetNetworkID() const = 0;
    // Stores the mask (flag set) or its complement (flag clear) as the per-user sleep mask.
    virtual void SetNetSleepMask(bool flag, uint64_t mask) = 0;
    virtual uint64_t GetNetSleepMask() const = 0;
    // Whether the entity is replicated to the user of that connection (a client may only name
    // entities it can see).
    virtual bool IsRelevantToClient(uint64_t user) const = 0;
    // Something the entity's update carries, or the entity's standing at the users (sleep, limbo,
    // retirement, hierarchy, components), may have changed: a replica that lets the replica
    // manager stop asking it hears of it here.
    virtual void OnReplicatedStateChanged() {}
    // Only what a component's channel carries changed (never the entity's standing at a user).
    virtual void OnReplicatedUpdateChanged() { OnReplicatedStateChanged(); }
};
