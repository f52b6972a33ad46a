// A server's listing as a client reads it from a stranger: the compact form of a LAN pong (and
// of the connect pong) and the handshake form of the server information. Input: one byte whose
// low 2 bits choose the form (0 compact, 1 handshake lenient, 2 handshake with the mods
// configuration, 3 handshake strict), then the form's bytes.
// Promises: no read outside the bytes; a listing read whole is written back to a form that
// reads back to a listing that writes the same form again (a reader may take more than a writer
// gives, such as a compact form longer than a pong holds, but never takes it differently).
#include <cstring>

#include "fuzz_input.h"
#include "networklib/listings/serverlisting.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

namespace {

bool Read(cServerListing& listing, BitStream& in, unsigned form) {
    if (form == 0) return listing.Deserialize(in);
    return listing.DeserializeWithMods(in, form == 1, form == 2);
}

void Write(const cServerListing& listing, BitStream& out, unsigned form) {
    if (form == 0)
        listing.SerializeForOfflinePing(out);
    else
        listing.SerializeForHandshake(out, form == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const unsigned form = input.Take<uint8_t>() & 3;
    BitStream in = BitStream::ReadOnlyView(input.Rest(), static_cast<RakNet::BitSize_t>(input.Left() * 8));
    cServerListing listing;
    if (!Read(listing, in, form) || form == 1 || listing.mods_failed_deserialization) return 0;
    BitStream out;
    Write(listing, out, form);
    cServerListing again;
    BitStream view = BitStream::ReadOnlyView(out.GetData(), out.GetNumberOfBitsUsed());
    FUZZ_CHECK(Read(again, view, form));
    BitStream rewritten;
    Write(again, rewritten, form);
    FUZZ_CHECK(rewritten.GetNumberOfBitsUsed() == out.GetNumberOfBitsUsed());
    FUZZ_CHECK(std::memcmp(rewritten.GetData(), out.GetData(), out.GetNumberOfBytesUsed()) == 0);
    return 0;
}
