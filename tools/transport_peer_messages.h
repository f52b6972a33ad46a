#pragma once
// The stream of test messages transport_peer sends with -send: message i is fully determined
// by i, so the receiver checks each one for its size, content and place in the order. Most
// are small; every 97th is large enough to be split into many datagrams.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/messageidentifiers.h"

namespace transportpeer {

inline size_t MessageSize(uint32_t i) {
    if (i % 97 == 0) return 5000 + (i * 7919u) % 15000;
    return 5 + (i * 2654435761u >> 7) % 1200;
}

inline std::vector<unsigned char> MakeMessage(uint32_t i) {
    std::vector<unsigned char> bytes(MessageSize(i));
    bytes[0] = RakNet::ID_USER_PACKET_ENUM;
    for (int k = 0; k < 4; ++k) bytes[1 + k] = static_cast<unsigned char>(i >> (24 - 8 * k));
    for (size_t k = 5; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(i * 31 + k * 7);
    return bytes;
}

}  // namespace transportpeer
