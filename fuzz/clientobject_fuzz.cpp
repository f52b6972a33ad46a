// A client object as a client constructs it from a host's replica download and then updates
// it. Input: a byte whose low 3 bits cut the construction's last byte short, the construction's
// byte count, its bytes, then the update channel's bytes.
// Promises: no read outside either part; an object constructed whole is written back to a
// construction that reads back the same user id, NetID, admin flag and name.
#include "fuzz_input.h"
#include "networklib/replication/networkclientobject.h"
#include "transport/bitstream.h"
#include "transport/replica3.h"

using RakNet::BitSize_t;
using RakNet::BitStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const unsigned cut = input.Take<uint8_t>() & 7;
    const std::vector<uint8_t> construction = input.TakeBlock();
    const BitSize_t bits = construction.empty() ? 0 : static_cast<BitSize_t>(construction.size() * 8 - cut);
    BitStream in = BitStream::ReadOnlyView(construction.data(), bits);
    cNetworkClientObject2 object(RakNet::RakNetGUID(1));
    if (!object.DeserializeConstruction(&in, nullptr)) return 0;

    RakNet::DeserializeParameters update;
    update.bitstreamWrittenTo[0] = true;
    update.serializationBitstream[0].WriteAlignedBytes(input.Rest(), static_cast<BitSize_t>(input.Left()));
    object.Deserialize(&update);

    BitStream written;
    object.SerializeConstruction(&written, nullptr);
    cNetworkClientObject2 again(RakNet::RakNetGUID(2));
    FUZZ_CHECK(again.DeserializeConstruction(&written, nullptr));
    const cPlayerListingData& a = object.GetListing();
    const cPlayerListingData& b = again.GetListing();
    FUZZ_CHECK(a.GetUserId() == b.GetUserId() && a.GetNetID() == b.GetNetID() &&
               a.IsServerAdmin() == b.IsServerAdmin());
    FUZZ_CHECK(a.GetName() == b.GetName());
    FUZZ_CHECK(again.GetOwner() == object.GetOwner());
    return 0;
}
