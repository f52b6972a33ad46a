// Entity update channels (the entity's own channel and every replicated component's) as they
// reach a live simulation of the game: a fresh entity with the network, transform, animation,
// follower, physics and cluster player-list components takes the update. Input: one byte (bit 0: the simulation is
// the host's, else a client's; bit 1: the entity first takes a host's whole update), then the
// update's bytes.
// Promises: no memory error or undefined behaviour; the update never changes which entity it
// is (its network id); what a host writes of it afterwards, a client's entity takes.
#include "fuzz_entity.h"

using namespace fuzzentity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t options = input.Take<uint8_t>();
    Side& side = GetSide(options & 1);
    Entity* entity = side.Make();
    if (options & 2) {
        Side& host = GetSide(true);
        Entity* source = host.Make();
        const std::vector<uint8_t> full = Update(source, true);
        TakeUpdate(entity, full.data(), full.size());
        host.Remove(source);
    }
    const uint64_t id = entity->GetComponent<cNetworkComponent>()->GetNetworkID();
    TakeUpdate(entity, input.Rest(), input.Left());
    FUZZ_CHECK(entity->GetComponent<cNetworkComponent>()->GetNetworkID() == id);
    if (options & 1) {
        // What the host writes of it now, a client's entity takes.
        const std::vector<uint8_t> written = Update(entity, true);
        Side& client = GetSide(false);
        Entity* replica = client.Make();
        TakeUpdate(replica, written.data(), written.size());
        client.Remove(replica);
    }
    side.Remove(entity);
    GetNetVarDirtyList().clear();
    return 0;
}
