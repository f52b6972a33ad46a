#pragma once
// Unconnected pings and pongs, and the cookie that answers a request to open a link: datagrams
// outside any connection, on the peer's socket beside the link's own (WIRE.md has the byte
// layout). A 16-byte marker at a fixed place tells them apart from the link's datagrams. No
// answer is larger than what it answers: a forged source gains nothing by sending them.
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
// The longest offline ping response: a server listing in its compact form.
inline constexpr size_t kMaxResponseSize = 401;
// A ping that asks for the response is padded to the size of the largest pong it may get.
inline constexpr size_t kPaddedPingSize = kPongHeaderSize + kMaxResponseSize;
// id, marker, the request's connection id, the cookie, the accepting side's GUID: smaller than the
// request it answers (48 bytes)
inline constexpr size_t kCookieSize = 1 + kMarkerSize + 4 + 8 + 8;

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

// The cookie for one request to open a link: the request's connection id (the bytes as the
// request carried them, in memory order), the cookie the hello's proof and the next request are to
// carry, and the GUID the proof is made for.
struct Cookie {
    uint32_t connectId = 0;
    uint64_t cookie = 0;
    RakNetGUID server;
};

enum class Kind {
    kNotOffline,  // not one of these: the link's datagram, or noise for it to drop
    kMalformed,   // marked as one of these but cut short: dropped
    kPing,
    kPong,
};

std::vector<uint8_t> WritePing(const Ping& ping);
std::vector<uint8_t> WritePong(Time time, RakNetGUID sender, std::string_view response);
// The same into out, which has room for kPongHeaderSize + kMaxResponseSize bytes (a longer
// response is cut); the pong's length.
size_t WritePong(Time time, RakNetGUID sender, std::string_view response, uint8_t* out);
// A cookie datagram is kNotOffline here: ParseCookie reads it.
Kind Parse(const uint8_t* data, size_t length, Ping& ping, Pong& pong);
// The pong for a ping of pingLength bytes: with the response only when the ping asked for it and
// the pong is no longer than the ping.
std::vector<uint8_t> WritePongFor(const Ping& ping, size_t pingLength, RakNetGUID sender, std::string_view response);
size_t WritePongFor(const Ping& ping, size_t pingLength, RakNetGUID sender, std::string_view response, uint8_t* out);

std::vector<uint8_t> WriteCookie(const Cookie& cookie);
size_t WriteCookie(const Cookie& cookie, uint8_t out[kCookieSize]);
bool ParseCookie(const uint8_t* data, size_t length, Cookie& cookie);

}  // namespace RakNet::offline
