// The cosmetic inventory a joining client claims in its handshake, as a host reads it from a
// stranger, in both modes. Input: the message's payload after its identifier.
// Promises: a claim that is taken holds at most 3,000 items and 2 vanity items, all read from
// within the stream; a refused one leaves nothing claimed that could be acted on.
#include "fuzz_input.h"
#include "networklib/inventory/inventorymanager.h"
#include "transport/bitstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool online : {true, false}) {
        RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(data, static_cast<RakNet::BitSize_t>(size * 8));
        cInventoryManager::HandshakeClaims claims;
        if (!cInventoryManager::ReadHandshakeClaims(in, online, claims)) continue;
        const size_t items = online ? claims.itemIds.size() : claims.itemTypes.size();
        FUZZ_CHECK(items <= cInventoryManager::kMaxSerializedItems);
        FUZZ_CHECK((online ? claims.itemTypes : std::vector<HashedString>()).empty());
        FUZZ_CHECK(claims.vanity.size() <= cInventoryManager::kMaxSerializedVanity);
        // Every claimed value came out of the stream.
        FUZZ_CHECK(in.GetReadOffset() >= 1 + 12 + 2 + items * (online ? 64 : 32) + claims.vanity.size() * 32);
        FUZZ_CHECK(in.GetReadOffset() <= size * 8);
    }
    return 0;
}
