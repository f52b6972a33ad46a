// The admission gate's reading of the link layer's datagrams (requests to open a link, the size
// fragments announce), before the layer sees them. Input: the datagram.
// Promises: no read outside the datagram; a request to open a link is at least a header, the tag
// field and the request's command long.
#include <enet/enet.h>

#include "fuzz_input.h"
#include "transport/linkdatagram.h"
#include "transport/linkmac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const RakNet::link::Datagram read = RakNet::link::Read(data, size);
    if (read.kind == RakNet::link::Datagram::Kind::kConnect) FUZZ_CHECK(size >= 2 + RakNet::linkmac::kTagSize + sizeof(ENetProtocolConnect));
    if (read.kind != RakNet::link::Datagram::Kind::kPeer) FUZZ_CHECK(read.largestAnnounced == 0);
    return 0;
}
