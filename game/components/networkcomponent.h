#pragma once
// The Network component as the entities and the sleep code see it: its owner, its network id
// and the per-user sleep mask of its replica, and its type's wall update.
#include <cstdint>

#include "simlib/component.h"
#include "simlib/networkowner.h"

class cEntityManager;

class cNetworkComponent : public cComponent, public NetworkOwner {
public:
    static constexpr uint32_t kComponentID = 0x64D5C3EE;  // "Network"

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Network"; }

    void SetOwner(uint64_t owner) override { mOwner = owner; }
    uint64_t GetOwner() const override { return mOwner; }
    uint64_t GetNetworkID() const override { return mNetworkID; }
    void SetNetworkID(uint64_t id) { mNetworkID = id; }
    void SetNetSleepMask(bool flag, uint64_t mask) override { mNetSleepMask = flag ? mask : ~mask; }
    uint64_t GetNetSleepMask() const override { return mNetSleepMask; }

    // The Network type's handler of the wall pass, once per pass: on the server, every entity
    // whose network variables changed since the last pass pushes their events; elsewhere the
    // list of those entities is only emptied.
    static void ComponentWallUpdate(cEntityManager& manager, float dt);

private:
    uint64_t mOwner = kUnassignedOwner;
    uint64_t mNetworkID = 0;
    uint64_t mNetSleepMask = 0;
};
