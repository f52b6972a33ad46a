#pragma once
// One received message as the peer hands it to the application: the sender, its bytes, whether
// the peer made it itself and whether it tells of a closed connection. Packets come from
// RakPeer::Receive or RakPeer::AllocatePacket and go back through RakPeer::DeallocatePacket.
#include <cstdint>

#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

namespace RakNet {

struct Packet {
    SystemAddress systemAddress;
    RakNetGUID guid;
    uint32_t length = 0;
    BitSize_t bitSize = 0;
    unsigned char* data = nullptr;
    // Made by this peer (a connection event, a local close, a pushed packet) rather than sent.
    bool wasGeneratedLocally = false;
    // The transport's notice that this connection closed; the identifier is the reason. No peer
    // can send one.
    bool closedConnection = false;

    // The received buffer the bytes live in, when they were not copied (the peer's business).
    void* transportBuffer = nullptr;
};

}  // namespace RakNet
