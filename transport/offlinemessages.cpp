#include "transport/offlinemessages.h"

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

}  // namespace

std::vector<uint8_t> WritePing(const Ping& ping) {
    BitStream out;
    out.Write(ping.id);
    out.Write(ping.time);
    out.WriteAlignedBytes(kMarker, kMarkerSize);
    out.Write(ping.sender);
    out.Write(ping.wantsResponse);
    return Bytes(out);
}

std::vector<uint8_t> WritePong(Time time, RakNetGUID sender, std::string_view response) {
    BitStream out;
    out.Write(static_cast<MessageID>(ID_UNCONNECTED_PONG));
    out.Write(time);
    out.Write(sender);
    out.WriteAlignedBytes(kMarker, kMarkerSize);
    out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(response.data()),
                          static_cast<BitSize_t>(response.size()));
    return Bytes(out);
}

Kind Parse(const uint8_t* data, size_t length, Ping& ping, Pong& pong) {
    if (!data || length == 0) return Kind::kNotOffline;
    const MessageID id = data[0];
    if (id == ID_UNCONNECTED_PING || id == ID_UNCONNECTED_PING_OPEN_CONNECTIONS) {
        constexpr size_t kMarkerAt = 1 + 8;
        if (length < kMarkerAt + kMarkerSize || std::memcmp(data + kMarkerAt, kMarker, kMarkerSize) != 0)
            return Kind::kNotOffline;
        if (length < kPingMinimumSize) return Kind::kMalformed;
        ping.id = id;
        ping.time = LoadBigEndian64(data + 1);
        ping.sender = RakNetGUID(LoadBigEndian64(data + kMarkerAt + kMarkerSize));
        ping.wantsResponse = length > kPingMinimumSize && (data[kPingMinimumSize] & 0x80) != 0;
        return Kind::kPing;
    }
    if (id == ID_UNCONNECTED_PONG) {
        constexpr size_t kMarkerAt = 1 + 8 + 8;
        if (length < kPongHeaderSize || std::memcmp(data + kMarkerAt, kMarker, kMarkerSize) != 0)
            return Kind::kNotOffline;
        pong.time = LoadBigEndian64(data + 1);
        pong.sender = RakNetGUID(LoadBigEndian64(data + 9));
        pong.response = data + kPongHeaderSize;
        pong.responseLength = length - kPongHeaderSize;
        return Kind::kPong;
    }
    return Kind::kNotOffline;
}

}  // namespace RakNet::offline
