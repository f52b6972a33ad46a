#pragma once
// Unconnected pings and pongs: datagrams outside any connection, on the peer's socket beside
// the link's own (WIRE.md has the byte layout). A 16-byte marker at a fixed place tells them
// apart from the link's datagrams.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transport/gettime.h"
#include "transport/messageidentifiers.h"
#include "transport/raknettypes.h"

namespace RakNet::offline {

inline constexpr size_t kMarkerSize = 16;
extern const uint8_t kMarker[kMarkerSize];

// id, time, marker, GUID
inline constexpr size_t kPingMinimumSize = 1 + 8 + kMarkerSize + 8;
// id, time, GUID, marker
inline constexpr size_t kPongHeaderSize = 1 + 8 + 8 + kMarkerSize;

struct Ping {
    MessageID id = ID_UNCONNECTED_PING;  // or ID_UNCONNECTED_PING_OPEN_CONNECTIONS
    Time time = 0;
    RakNetGUID sender;
    // The last bit: the ping asks for the offline ping response. A ping that ends right after
    // the GUID asks for nothing.
    bool wantsResponse = false;
};

struct Pong {
    Time time = 0;  // the ping's, echoed
    RakNetGUID sender;
    const uint8_t* response = nullptr;  // into the datagram
    size_t responseLength = 0;
};

enum class Kind {
    kNotOffline,  // not one of these: the link's datagram, or noise for it to drop
    kMalformed,   // marked as one of these but cut short: dropped
    kPing,
    kPong,
};

std::vector<uint8_t> WritePing(const Ping& ping);
std::vector<uint8_t> WritePong(Time time, RakNetGUID sender, std::string_view response);
Kind Parse(const uint8_t* data, size_t length, Ping& ping, Pong& pong);

}  // namespace RakNet::offline
