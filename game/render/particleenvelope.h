#pragma once
// How emitters hold the envelopes of the game's registry: by slot and the slot's release count,
// never by pointer, since the entity whose EnvelopeManager registered an envelope may go while
// pooled emitters still draw with it. A reference whose envelope was released, or that names an
// envelope of the other kind, resolves to the built-in default of its kind.
//
// Render jobs never evaluate a registry envelope: at collection (the simulation standing still)
// the keys are copied into the frame's scratch memory and the job evaluates the copy.
#include <cstdint>

#include "util/envelope.h"
#include "util/indexmanager.h"

using EnvelopeRegistry = IndexManager<EnvelopeBase>;

// Name hashes of the two built-ins: white over the whole life, and the scale (1, 1).
inline constexpr uint32_t kDefaultColourEnvelopeHash = 0xD2271785u;
inline constexpr uint32_t kDefaultScaleEnvelopeHash = 0x33AB2747u;

struct EnvelopeRef {
    uint32_t slot = EnvelopeRegistry::kInvalidIndex;
    uint32_t generation = 0;

    bool IsSet() const { return slot != EnvelopeRegistry::kInvalidIndex; }
};

// The envelope of the kind T the reference names, else the registry's envelope of that hash;
// null when neither exists (a registry without built-ins).
template <typename T>
const Envelope<T>* ResolveEnvelope(const EnvelopeRegistry* registry, EnvelopeRef ref, uint32_t defaultHash) {
    if (!registry) return nullptr;
    auto asKind = [](const EnvelopeBase* base) -> const Envelope<T>* {
        return base && base->GetType() == EnvelopeTypeOf<T>() ? static_cast<const Envelope<T>*>(base) : nullptr;
    };
    if (ref.IsSet() && registry->GetGeneration(ref.slot) == ref.generation)
        if (const Envelope<T>* found = asKind(registry->Get(ref.slot))) return found;
    return asKind(registry->Get(registry->FindByHash(defaultHash)));
}

enum class EnvelopeLookup { kFound, kNotFound, kWrongKind };

// The lowest registry slot named by the hash, if its envelope is of kind T.
template <typename T>
EnvelopeLookup FindEnvelope(const EnvelopeRegistry* registry, uint32_t nameHash, EnvelopeRef& out) {
    const uint32_t slot = registry ? registry->FindByHash(nameHash) : EnvelopeRegistry::kInvalidIndex;
    const EnvelopeBase* found = registry ? registry->Get(slot) : nullptr;
    if (!found) return EnvelopeLookup::kNotFound;
    if (found->GetType() != EnvelopeTypeOf<T>()) return EnvelopeLookup::kWrongKind;
    out = EnvelopeRef{slot, registry->GetGeneration(slot)};
    return EnvelopeLookup::kFound;
}

// A copy of an envelope's keys in memory that outlives the envelope for the frame.
template <typename T>
struct EnvelopeSnapshot {
    const EnvelopeKey<T>* keys = nullptr;
    uint32_t count = 0;

    // Without keys (no envelope, an empty one, a full scratch arena) the unwritten value.
    T Evaluate(float t) const { return count ? EvaluateEnvelopeKeys(keys, count, t) : EnvelopeUnwrittenValue<T>(); }
};

// Copies the keys with alloc (the frame's scratch memory); an empty snapshot when it gives none.
template <typename T, typename Alloc>
EnvelopeSnapshot<T> SnapshotEnvelope(const Envelope<T>* envelope, Alloc&& alloc) {
    EnvelopeSnapshot<T> snapshot;
    if (!envelope || envelope->GetNumPoints() == 0) return snapshot;
    const uint32_t count = envelope->GetNumPoints();
    auto* keys = static_cast<EnvelopeKey<T>*>(alloc(sizeof(EnvelopeKey<T>) * count));
    if (!keys) return snapshot;
    for (uint32_t i = 0; i < count; ++i) keys[i] = envelope->GetPoint(i);
    snapshot.keys = keys;
    snapshot.count = count;
    return snapshot;
}
