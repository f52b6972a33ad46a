#pragma once
// The GroundCreepEntity component: makes its entity a creep spawner. Its radius says how far
// around the entity creep may grow; a radius set by script, or received with a new value, also
// seeds creep on the entity's own cell at the next creep step. The radius replicates.
#include <cstdint>

#include "simlib/component.h"
#include "simlib/networkserializable.h"
#include "util/hashedstring.h"

class GroundCreepEntityComponent : public cComponent, public NetworkSerializable {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("GroundCreepEntity");
    enum : uint8_t {
        kSeed = 0x1,               // the next creep step puts creep on the entity's cell
        kChangedSinceSent = 0x2,   // cleared by ClearDirty
        kSetSincePristine = 0x4,   // cleared by SetPristine
    };

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "GroundCreepEntity"; }
    NetworkSerializable* GetNetworkSerializable() override { return this; }

    // Always seeds, even with the radius it already has.
    void SetRadius(float radius) {
        mFlags = kSeed | kChangedSinceSent | kSetSincePristine;
        mRadius = radius;
    }
    float GetRadius() const { return mRadius; }
    uint8_t GetFlags() const { return mFlags; }
    // True (and the mark cleared) when the entity's cell is to be seeded.
    bool TakeSeed() {
        const bool seed = (mFlags & kSeed) != 0;
        mFlags &= static_cast<uint8_t>(~kSeed);
        return seed;
    }

    // --- The network channel: the radius as one float, or nothing ---
    bool Serialize(RakNet::BitStream& out, bool full) override;
    // A radius that is not a finite number of at least 0 is a read error.
    bool Deserialize(RakNet::BitStream& in) override;
    void ClearDirty() override { mFlags &= static_cast<uint8_t>(~kChangedSinceSent); }
    void SetPristine() override { mFlags &= kSeed; }

private:
    uint8_t mFlags = 0;
    float mRadius = 0.0f;
};
