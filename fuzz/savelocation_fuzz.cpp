// A player's save-location record as a host reads it from a session folder. Input: the record.
// Promises: a record written again and read back answers every snapshot the same.
#include "fuzz_input.h"
#include "networklib/saves/savelocation.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BitStream in = BitStream::ReadOnlyView(data, static_cast<RakNet::BitSize_t>(size * 8));
    cSaveLocation location;
    location.Deserialize(in);
    BitStream out;
    location.Serialize(out);
    cSaveLocation again;
    FUZZ_CHECK(again.Deserialize(out));
    for (const auto& [snapshot, shard] : location.GetEntries()) {
        FUZZ_CHECK(again.GetShardId(snapshot) == location.GetShardId(snapshot));
        if (snapshot > 0) FUZZ_CHECK(again.GetShardId(snapshot - 1) == location.GetShardId(snapshot - 1));
    }
    return 0;
}
