#include "transport/linkdatagram.h"

#include <enet/enet.h>

#include <cstring>

#include "transport/linkmac.h"

namespace RakNet::link {
namespace {

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Load32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The fixed size of each command; 0 for a number the layer does not know.
size_t CommandSize(unsigned command) {
    switch (command) {
        case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE:
            return sizeof(ENetProtocolAcknowledge);
        case ENET_PROTOCOL_COMMAND_CONNECT:
            return sizeof(ENetProtocolConnect);
        case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT:
            return sizeof(ENetProtocolVerifyConnect);
        case ENET_PROTOCOL_COMMAND_DISCONNECT:
            return sizeof(ENetProtocolDisconnect);
        case ENET_PROTOCOL_COMMAND_PING:
            return sizeof(ENetProtocolPing);
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            return sizeof(ENetProtocolSendReliable);
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            return sizeof(ENetProtocolSendUnreliable);
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            return sizeof(ENetProtocolSendFragment);
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
            return sizeof(ENetProtocolSendUnsequenced);
        case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT:
            return sizeof(ENetProtocolBandwidthLimit);
        case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE:
            return sizeof(ENetProtocolThrottleConfigure);
        default:
            return 0;
    }
}

// The bytes of payload that follow a command of this number, whose fixed part starts at p.
size_t PayloadSize(unsigned command, const uint8_t* p) {
    switch (command) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            return Load16(p + offsetof(ENetProtocolSendReliable, dataLength));
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            return Load16(p + offsetof(ENetProtocolSendUnreliable, dataLength));
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
            return Load16(p + offsetof(ENetProtocolSendUnsequenced, dataLength));
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            return Load16(p + offsetof(ENetProtocolSendFragment, dataLength));
        default:
            return 0;
    }
}

}  // namespace

Datagram Read(const uint8_t* data, size_t length) {
    Datagram out;
    // Every datagram of the link carries the tag field (linkmac.h) after its header.
    const size_t tagAt = linkmac::FieldOffset(data, length);
    if (tagAt == 0) return out;
    const uint16_t field = Load16(data);
    // The layer is never set to compress: it drops such a datagram, and so does the gate.
    if (field & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return out;
    const uint16_t peer = field & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    const uint8_t* at = data + tagAt + linkmac::kTagSize;
    const uint8_t* const end = data + length;

    if (peer == ENET_PROTOCOL_MAXIMUM_PEER_ID) {
        // Without a link, the layer takes nothing but a request to open one, at the front.
        if (static_cast<size_t>(end - at) < sizeof(ENetProtocolConnect)) return out;
        if ((at[0] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return out;
        out.kind = Datagram::Kind::kConnect;
        // The layer keeps the id as the bytes came, not in host order: so does the gate.
        std::memcpy(&out.connectId, at + offsetof(ENetProtocolConnect, connectID), sizeof out.connectId);
        out.connectData = Load32(at + offsetof(ENetProtocolConnect, data));
        return out;
    }

    out.kind = Datagram::Kind::kPeer;
    out.peerIndex = peer;
    while (at < end) {
        const unsigned command = at[0] & ENET_PROTOCOL_COMMAND_MASK;
        const size_t size = CommandSize(command);
        if (size == 0 || static_cast<size_t>(end - at) < size) break;
        const size_t payload = PayloadSize(command, at);
        if (payload > static_cast<size_t>(end - at) - size) break;
        if (command == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
            command == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT) {
            const uint32_t total = Load32(at + offsetof(ENetProtocolSendFragment, totalLength));
            if (total > out.largestAnnounced) out.largestAnnounced = total;
        }
        at += size + payload;
    }
    return out;
}

}  // namespace RakNet::link
