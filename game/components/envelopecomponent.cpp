/*
 * Registers envelopes with the game's registry, found through the simulation on first use and then
 * cached, and gives the remembered slots back on destruction, so the registry must outlive the
 * component.
 */
#include "game/components/envelopecomponent.h"

#include "gamelib/game.h"
#include "simlib/entity.h"
#include "simlib/simulation.h"

EnvelopeRegistry* GetEnvelopeRegistry(Simulation* sim) {
    auto* game = sim ? dynamic_cast<cGame*>(&sim->GetGame()) : nullptr;
    return game ? &game->GetEnvelopes() : nullptr;
}

EnvelopeComponent::~EnvelopeComponent() {
    if (mRegistry)
        for (int32_t slot : mSlots) mRegistry->Release(static_cast<uint32_t>(slot));
}

void EnvelopeComponent::AddEnvelope(uint32_t nameHash, EnvelopeBase* envelope) {
    if (!mRegistry) mRegistry = GetEnvelopeRegistry(mEntity ? mEntity->GetSimulation() : nullptr);
    // The envelope already belongs to this call, so it is deleted here when no registry can be
    // reached.
    if (!mRegistry) {
        delete envelope;
        return;
    }
    const uint32_t slot = mRegistry->Add({nameHash, nullptr}, envelope);
    if (slot != EnvelopeRegistry::kInvalidIndex) mSlots.push_back(static_cast<int32_t>(slot));
}
