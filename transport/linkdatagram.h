#pragma once
// What the peer's admission gate reads of a datagram of the connection layer (ENet) before the
// layer itself sees it: whether it asks to open a link (and with which connection id), which of
// the layer's peers it names, and the largest message that one of its fragments announces. The
// gate refuses a link or a message on these alone, before the layer allocates anything. Every
// datagram of ours carries the link's tag field after its header (linkmac.h).
#include <cstddef>
#include <cstdint>

namespace RakNet::link {

struct Datagram {
    enum class Kind {
        kUnreadable,  // too short for a header, compressed, or no command at all
        kConnect,     // opens a link
        kPeer,        // belongs to the link of peer `peerIndex`
    };
    Kind kind = Kind::kUnreadable;
    uint16_t peerIndex = 0;         // kPeer
    uint32_t connectId = 0;         // kConnect, as the layer keeps it (the wire's bytes in memory order)
    uint32_t connectData = 0;       // kConnect: the request's data word (the accepting side's cookie)
    uint32_t largestAnnounced = 0;  // kPeer: the largest total length a fragment announces
};

// Reads the header and walks the commands the way the layer does, stopping where the layer
// stops. Never reads past length.
Datagram Read(const uint8_t* data, size_t length);

}  // namespace RakNet::link
