// A player's user-session record as a host reads it from its save (or a client from its cache).
// Input: the record.
// Promises: the map data lies within the record; the text written again reads back the same.
#include "fuzz_input.h"
#include "networklib/saves/usersessionserializer.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BitStream in = BitStream::ReadOnlyView(data, static_cast<RakNet::BitSize_t>(size * 8));
    UserSessionData record;
    if (!UserSessionSerializer::Deserialize(in, record)) return 0;
    if (record.mapData) FUZZ_CHECK(record.mapData >= data && record.mapData + record.mapDataLength <= data + size);
    BitStream out;
    FUZZ_CHECK(UserSessionSerializer::Serialize(out, record.text));
    UserSessionData again;
    FUZZ_CHECK(UserSessionSerializer::Deserialize(out, again));
    FUZZ_CHECK(again.text == record.text);
    return 0;
}
