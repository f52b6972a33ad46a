// A server's listing as a client reads it from a stranger: the compact form of a LAN pong (and
// of the connect pong) and the handshake form of the server information. Input: one byte whose
// low 2 bits choose the form (0 compact, 1 handshake lenient, 2 handshake with the mods
// configuration, 3 handshake strict), then the form's bytes.
// Promises: no read outside the bytes; a listing read whole is written back to a form that
// reads back equal.
#include "fuzz_input.h"
#include "networklib/serverlisting.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

namespace {

bool Read(cServerListing& listing, BitStream& in, unsigned form) {
    if (form == 0) return listing.Deserialize(in);
    return listing.DeserializeWithMods(in, form == 1, form == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const unsigned form = input.Take<uint8_t>() & 3;
    BitStream in = BitStream::ReadOnlyView(input.Rest(), static_cast<RakNet::BitSize_t>(input.Left() * 8));
    cServerListing listing;
    if (!Read(listing, in, form) || form == 1 || listing.mods_failed_deserialization) return 0;
    BitStream out;
    if (form == 0)
        listing.SerializeForOfflinePing(out);
    else
        listing.SerializeForHandshake(out, form == 2);
    cServerListing again;
    FUZZ_CHECK(Read(again, out, form));
    FUZZ_CHECK(again == listing);
    return 0;
}
