#pragma once
// The link layer's request to open a link, byte for byte as its own client writes it, for the
// tests, benches and tools that stand in for many clients or forge their sources. data is the
// request's data word: the cookie's tag, or 0 without a cookie. The header's tag field is empty,
// as in any datagram that names no link.
#include <enet/enet.h>

#include <cstdint>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> LinkRequest(uint32_t connectId, uint32_t data = 0) {
    const uint16_t field = int{ENET_PROTOCOL_MAXIMUM_PEER_ID} | int{ENET_PROTOCOL_HEADER_FLAG_SENT_TIME};
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), 0, 1, 0, 0, 0, 0};
    ENetProtocolConnect connect{};
    connect.header.command = ENET_PROTOCOL_COMMAND_CONNECT | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    connect.header.channelID = 0xFF;
    connect.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    connect.incomingSessionID = 0xFF;
    connect.outgoingSessionID = 0xFF;
    connect.mtu = ENET_HOST_TO_NET_32(ENET_HOST_DEFAULT_MTU);
    connect.windowSize = ENET_HOST_TO_NET_32(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    connect.channelCount = ENET_HOST_TO_NET_32(33);
    connect.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
    connect.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
    connect.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
    connect.connectID = connectId;
    connect.data = ENET_HOST_TO_NET_32(data);
    const auto* p = reinterpret_cast<const uint8_t*>(&connect);
    bytes.insert(bytes.end(), p, p + sizeof connect);
    return bytes;
}

}  // namespace testsupport
