#pragma once
// The EnvelopeComponent component: lets the scripts add envelopes to the game's envelope registry
// (script class EnvelopeManager); its methods come with the particles. Its id is the hash of
// "Envelope".
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class EnvelopeComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Envelope");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "EnvelopeComponent"; }
};
