#pragma once
// The Network component as the entities and the sleep code see it: its owner, its network id
// and the per-user sleep mask of its replica.
#include <cstdint>

#include "simlib/component.h"

class cNetworkComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = 0x64D5C3EE;  // "Network"
    static constexpr uint64_t kUnassignedOwner = 0;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Network"; }

    void SetOwner(uint64_t owner) { mOwner = owner; }
    uint64_t GetOwner() const { return mOwner; }
    uint64_t GetNetworkID() const { return mNetworkID; }
    void SetNetworkID(uint64_t id) { mNetworkID = id; }
    // Stores the mask (flag set) or its complement (flag clear) as the per-user sleep mask.
    void SetNetSleepMask(bool flag, uint64_t mask) { mNetSleepMask = flag ? mask : ~mask; }
    uint64_t GetNetSleepMask() const { return mNetSleepMask; }

private:
    uint64_t mOwner = kUnassignedOwner;
    uint64_t mNetworkID = 0;
    uint64_t mNetSleepMask = 0;
};
