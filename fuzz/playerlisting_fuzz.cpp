// The player listing channel of a client object, as a client reads a host's update. Input: a
// 32-bit field mask (little-endian), then the channel's bits.
// Promises: no read outside the bits; a listing written whole and read into a fresh one writes
// the same bits again.
#include "fuzz_input.h"
#include "networklib/listings/playerlistingdata.h"
#include "transport/bitstream.h"

using RakNet::BitStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint32_t mask = input.Take<uint32_t>();
    BitStream in = BitStream::ReadOnlyView(input.Rest(), static_cast<RakNet::BitSize_t>(input.Left() * 8));
    cPlayerListingData listing;
    listing.Deserialize(in, mask);
    BitStream written;
    listing.SerializeAll(written, true);
    cPlayerListingData again;
    FUZZ_CHECK(again.DeserializeAll(written));
    BitStream rewritten;
    again.SerializeAll(rewritten, true);
    FUZZ_CHECK(rewritten.GetNumberOfBitsUsed() == written.GetNumberOfBitsUsed());
    FUZZ_CHECK(std::memcmp(rewritten.GetData(), written.GetData(), written.GetNumberOfBytesUsed()) == 0);
    return 0;
}
