#pragma once
// The EnvelopeComponent component: the envelopes a prefab's scripts register in the game's
// envelope registry (script class EnvelopeManager). The registry owns them; the component
// remembers their slots and releases them when it goes, which deletes them. Its id is the hash
// of "Envelope".
#include <cstdint>
#include <vector>

#include "game/render/particleenvelope.h"
#include "simlib/component.h"
#include "util/hashedstring.h"

class Simulation;

class EnvelopeComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Envelope");

    EnvelopeComponent() = default;
    ~EnvelopeComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "EnvelopeComponent"; }

    // Registers the envelope under the name hash (the registry takes it, also when it refuses it
    // for want of a slot) and remembers its slot.
    void AddEnvelope(uint32_t nameHash, EnvelopeBase* envelope);
    const std::vector<int32_t>& GetSlots() const { return mSlots; }

private:
    std::vector<int32_t> mSlots;
    EnvelopeRegistry* mRegistry = nullptr;
};

// The game's envelope registry as a simulation reaches it; null without a game object.
EnvelopeRegistry* GetEnvelopeRegistry(Simulation* sim);
