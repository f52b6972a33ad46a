/*
 * Builds and reads the datagrams exchanged outside a connection, with their fields at fixed
 * offsets. Parse sorts an incoming datagram by its first byte and marker; a ping it fills can go
 * to WritePongFor, which decides whether the response may be sent and leaves the layout to
 * WritePong. Cookies have their own pair, WriteCookie and ParseCookie. The vector overloads for
 * pongs and cookies wrap those that write into a caller's buffer.
 */
#include "transport/offlinemessages.h"

#include <algorithm>
#include <cstring>

#include "transport/bitstream.h"

namespace RakNet::offline {

const uint8_t kMarker[kMarkerSize] = {'G', 'L', 'R', 0, 'o', 'f', 'f', 'l', 'i', 'n', 'e', 0, 0xA5, 0x5A, 0xC3, 0x3C};

namespace {

std::vector<uint8_t> Bytes(const BitStream& stream) {
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
    return value;
}

void StoreBigEndian64(uint8_t* p, uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

}  // namespace

std::vector<uint8_t> WritePing(const Ping& ping) {
    BitStream out;
    out.Write(ping.id);
    out.Write(ping.time);
    out.WriteAlignedBytes(kMarker, kMarkerSize);
    out.Write(ping.sender);
    // One bit, which lands at the top of byte 33, where Parse tests it with 0x80.
    out.Write(ping.wantsResponse);
    std::vector<uint8_t> bytes = Bytes(out);
    // Room for the response it asks for: the answer is never larger than the question.
    if (ping.wantsResponse) bytes.resize(kPaddedPingSize, 0);
    return bytes;
}

size_t WritePong(Time time, RakNetGUID sender, std::string_view response, uint8_t* out) {
    // Written in place: a flood of pings is answered up to the strangers' budget, and the answer
    // costs no allocation.
    out[0] = ID_UNCONNECTED_PONG;
    // The time sits at 1, the GUID at 9, the marker at 17 and the response from 33. A ping has its
    // marker before the GUID, so the two layouts differ in their offsets.
    StoreBigEndian64(out + 1, time);
    StoreBigEndian64(out + 9, sender.g);
    std::memcpy(out + 17, kMarker, kMarkerSize);
    const size_t length = std::min(response.size(), kMaxResponseSize);
    if (length) std::memcpy(out + kPongHeaderSize, response.data(), length);
    return kPongHeaderSize + length;
}

std::vector<uint8_t> WritePong(Time time, RakNetGUID sender, std::string_view response) {
    std::vector<uint8_t> bytes(kPongHeaderSize + kMaxResponseSize);
    // The buffer starts at the largest pong, 434 bytes, because the writer does not check for
    // room; it then shrinks to the real length.
    bytes.resize(WritePong(time, sender, response, bytes.data()));
    return bytes;
}

size_t WritePongFor(const Ping& ping, size_t pingLength, RakNetGUID sender, std::string_view response, uint8_t* out) {
    // Measured on the uncut response: for a 434-byte ping 401 bytes fit exactly, while 402 make
    // 435 and leave the bare header instead of a cut response.
    const bool fits = kPongHeaderSize + response.size() <= pingLength;
    return WritePong(ping.time, sender, ping.wantsResponse && fits ? response : std::string_view(), out);
}

std::vector<uint8_t> WritePongFor(const Ping& ping, size_t pingLength, RakNetGUID sender, std::string_view response) {
    std::vector<uint8_t> bytes(kPongHeaderSize + kMaxResponseSize);
    bytes.resize(WritePongFor(ping, pingLength, sender, response, bytes.data()));
    return bytes;
}

size_t WriteCookie(const Cookie& cookie, uint8_t out[kCookieSize]) {
    out[0] = ID_OPEN_CONNECTION_REPLY_1;
    std::memcpy(out + 1, kMarker, kMarkerSize);
    // Copied in memory order, not swapped, so that the requester gets back the very bytes it sent;
    // the two 64-bit fields after it are big-endian.
    std::memcpy(out + 1 + kMarkerSize, &cookie.connectId, 4);
    StoreBigEndian64(out + 1 + kMarkerSize + 4, cookie.cookie);
    StoreBigEndian64(out + 1 + kMarkerSize + 12, cookie.server.g);
    return kCookieSize;
}

std::vector<uint8_t> WriteCookie(const Cookie& cookie) {
    std::vector<uint8_t> bytes(kCookieSize);
    WriteCookie(cookie, bytes.data());
    return bytes;
}

bool ParseCookie(const uint8_t* data, size_t length, Cookie& cookie) {
    // The length must be exactly 37 bytes, which also covers the fixed-offset reads below. On
    // failure cookie is left untouched.
    if (!data || length != kCookieSize || data[0] != ID_OPEN_CONNECTION_REPLY_1 ||
        std::memcmp(data + 1, kMarker, kMarkerSize) != 0)
        return false;
    std::memcpy(&cookie.connectId, data + 1 + kMarkerSize, 4);
    cookie.cookie = LoadBigEndian64(data + 1 + kMarkerSize + 4);
    cookie.server = RakNetGUID(LoadBigEndian64(data + 1 + kMarkerSize + 12));
    return true;
}

Kind Parse(const uint8_t* data, size_t length, Ping& ping, Pong& pong) {
    if (!data || length == 0) return Kind::kNotOffline;
    const MessageID id = data[0];
    if (id == ID_UNCONNECTED_PING || id == ID_UNCONNECTED_PING_OPEN_CONNECTIONS) {
        constexpr size_t kMarkerAt = 1 + 8;
        // The marker is checked before the full length: with it, 25 to 32 bytes are a ping cut
        // short; without it the datagram may be the link's own and must not be claimed here.
        if (length < kMarkerAt + kMarkerSize || std::memcmp(data + kMarkerAt, kMarker, kMarkerSize) != 0)
            return Kind::kNotOffline;
        if (length < kPingMinimumSize) return Kind::kMalformed;
        ping.id = id;
        ping.time = LoadBigEndian64(data + 1);
        ping.sender = RakNetGUID(LoadBigEndian64(data + kMarkerAt + kMarkerSize));
        // A 33-byte ping ends at the GUID, so the length test comes first to keep the read inside
        // the datagram.
        ping.wantsResponse = length > kPingMinimumSize && (data[kPingMinimumSize] & 0x80) != 0;
        return Kind::kPing;
    }
    if (id == ID_UNCONNECTED_PONG) {
        constexpr size_t kMarkerAt = 1 + 8 + 8;
        if (length < kPongHeaderSize || std::memcmp(data + kMarkerAt, kMarker, kMarkerSize) != 0)
            return Kind::kNotOffline;
        pong.time = LoadBigEndian64(data + 1);
        pong.sender = RakNetGUID(LoadBigEndian64(data + 9));
        // Points into data without a copy, so the pong is usable only while the caller keeps that
        // buffer.
        pong.response = data + kPongHeaderSize;
        pong.responseLength = length - kPongHeaderSize;
        return Kind::kPong;
    }
    return Kind::kNotOffline;
}

}  // namespace RakNet::offline
